// SPDX-License-Identifier: BSD-2-Clause
// quarn_key_problem(): why the last look for a key found none. Every kind of
// name QUARN_KEY_FILE can hold, made in a private directory, gives
// QUARN_NO_KEY as before and its own reason, or the key.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "compressor.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn_test::Bytes;
using quarn_test::TempDir;

const std::string kHex = "6d210e9b47c318fa528c3de0751ab609";
const Bytes kKey = {0x6d, 0x21, 0x0e, 0x9b, 0x47, 0xc3, 0x18, 0xfa,
                    0x52, 0x8c, 0x3d, 0xe0, 0x75, 0x1a, 0xb6, 0x09};

// Words of each reason's sentence that no other reason's has.
constexpr const char* kNotLooked = "has looked for a key yet";
constexpr const char* kInPlace = "is in place";
constexpr const char* kNotSet = "QUARN_KEY_FILE is not set";
constexpr const char* kMissing = "does not exist";
constexpr const char* kDenied = "permission denied";
constexpr const char* kLinkLoop = "too many symbolic links";
constexpr const char* kNotRegular = "not a regular file";
constexpr const char* kCannotOpen = "cannot be opened";
constexpr const char* kTooLarge = "too large (over 1 KiB)";
constexpr const char* kBadDigits = "exactly 32 hex digits";

bool says(const char* problem, const char* words) {
  return problem && std::strstr(problem, words) != nullptr;
}

// A seal that needs the key: QUARN_OK or QUARN_NO_KEY.
int sealOnce() {
  const Byte payload[3] = {1, 2, 3};
  Byte container[QUARN_MIN_CONTAINER];
  uint64_t length = 0;
  return quarn_seal(payload, sizeof payload, container, sizeof container,
                    &length);
}

// For as long as it lives, this thread opens files as an unprivileged user
// would: root's file-system user is switched to nobody's, which takes away,
// for this thread only, the capabilities that override file modes.
class AsUnprivilegedUser {
 public:
  AsUnprivilegedUser() {
    if (!quarn_test::runningAsRoot()) return;
    setfsuid(kNobody);
    switched_ = setfsuid(static_cast<uid_t>(-1)) == kNobody;
  }
  ~AsUnprivilegedUser() {
    if (quarn_test::runningAsRoot()) setfsuid(0);
  }
  AsUnprivilegedUser(const AsUnprivilegedUser&) = delete;
  AsUnprivilegedUser& operator=(const AsUnprivilegedUser&) = delete;

  // Whether file modes now hold for this thread.
  bool modesApply() const { return !quarn_test::runningAsRoot() || switched_; }

 private:
  static constexpr uid_t kNobody = 65534;
  bool switched_ = false;
};

class KeyProblemTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("QUARN_KEY_FILE");
    set_library_key(kKey);
  }

  std::string keyFile(const std::string& name, const std::string& text) {
    return dir_.write(name, text);
  }
  std::string link(const std::string& name, const std::string& target) {
    fs::create_symlink(target, dir_.path(name));
    return dir_.path(name);
  }

  TempDir dir_;
};

struct Case {
  const char* what;
  // The value of QUARN_KEY_FILE, made in the directory; nothing: unset.
  std::function<std::optional<std::string>()> name;
  const char* problem;
  bool needsRoot = false;     // to make a device node
  bool unprivileged = false;  // read as a user whom file modes bind
};

TEST_F(KeyProblemTest, EachKeyFileGivesItsReason) {
  const std::string good = keyFile("good.key", kHex + "\n");
  const Case cases[] = {
      {"unset", [] { return std::nullopt; }, kNotSet},
      {"empty", [] { return ""; }, kNotSet},
      {"a key file", [&] { return good; }, kInPlace},
      {"a link to a key file", [&] { return link("to-good", "good.key"); },
       kInPlace},
      {"1024 bytes in all",
       [&] { return keyFile("1024.key", kHex + std::string(1024 - 32, ' ')); },
       kInPlace},
      {"no such file", [&] { return dir_.path("missing.key"); }, kMissing},
      {"no such directory", [&] { return dir_.path("none/k.key"); }, kMissing},
      {"a file taken for a directory", [&] { return good + "/k.key"; },
       kMissing},
      {"a dangling link", [&] { return link("dangling", "missing.key"); },
       kMissing},
      {"a loop of links",
       [&] {
         link("loop2", "loop1");
         return link("loop1", "loop2");
       },
       kLinkLoop},
      {"a name too long", [&] { return dir_.path(std::string(300, 'n')); },
       kCannotOpen},
      {"a directory", [&] { return dir_.path(); }, kNotRegular},
      {"a link to a directory",
       [&] {
         fs::create_directory(dir_.path("sub"));
         return link("to-sub", "sub");
       },
       kNotRegular},
      {"a FIFO",
       [&] {
         EXPECT_EQ(mkfifo(dir_.path("fifo").c_str(), 0600), 0);
         return dir_.path("fifo");
       },
       kNotRegular},
      {"a socket",
       [&] {
         const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::strcpy(address.sun_path, dir_.path("sock").c_str());
         EXPECT_EQ(
             bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
             << std::strerror(errno);
         close(s);  // the socket file stays
         return dir_.path("sock");
       },
       kNotRegular},
      {"a device node",
       [&] {
         const std::string node = dir_.path("zero");
         EXPECT_EQ(mknod(node.c_str(), S_IFCHR | 0600, makedev(1, 5)), 0)
             << std::strerror(errno);
         return node;
       },
       kNotRegular, true},
      {"a file no one may read",
       [&] {
         const std::string path = keyFile("locked.key", kHex);
         chmod(path.c_str(), 0);
         return path;
       },
       kDenied, false, true},
      {"1025 bytes",
       [&] { return keyFile("1025.key", kHex + std::string(1025 - 32, ' ')); },
       kTooLarge},
      {"a sparse file of 10 GiB",
       [&] {
         const std::string path = keyFile("sparse.key", kHex);
         EXPECT_EQ(truncate(path.c_str(), off_t{10} << 30), 0)
             << std::strerror(errno);
         return path;
       },
       kTooLarge},
      {"an empty file", [&] { return keyFile("empty.key", ""); }, kBadDigits},
      {"31 digits", [&] { return keyFile("31.key", kHex.substr(1)); },
       kBadDigits},
      {"33 digits", [&] { return keyFile("33.key", kHex + "0"); }, kBadDigits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !quarn_test::runningAsRoot()) continue;
    const std::optional<std::string> name = c.name();
    quarn_test::forgetLibraryKey();
    ASSERT_TRUE(says(quarn_key_problem(), kNotLooked));
    if (name)
      setenv("QUARN_KEY_FILE", name->c_str(), 1);
    else
      unsetenv("QUARN_KEY_FILE");

    std::optional<AsUnprivilegedUser> user;
    if (c.unprivileged && !user.emplace().modesApply()) continue;
    // The same again: a reason lasts until the next look, which finds it
    // again.
    const bool usable = c.problem == kInPlace;
    for (int look = 0; look < 2; ++look) {
      EXPECT_EQ(sealOnce(), usable ? QUARN_OK : QUARN_NO_KEY);
      EXPECT_TRUE(says(quarn_key_problem(), c.problem)) << quarn_key_problem();
    }
  }
}

// A key set by the caller ends the problem: then no file is looked at.
TEST_F(KeyProblemTest, SettingTheKeyEndsTheProblem) {
  quarn_test::relyOnKeyFile(dir_.path("missing.key"));
  ASSERT_EQ(sealOnce(), QUARN_NO_KEY);
  ASSERT_TRUE(says(quarn_key_problem(), kMissing));
  ASSERT_EQ(c_set_library_key(kKey.data(), kKey.size()), QUARN_OK);
  EXPECT_TRUE(says(quarn_key_problem(), kInPlace));
  EXPECT_EQ(sealOnce(), QUARN_OK);
  EXPECT_TRUE(says(quarn_key_problem(), kInPlace));
  // A refused key changes nothing.
  quarn_test::relyOnKeyFile(dir_.path("missing.key"));
  ASSERT_EQ(sealOnce(), QUARN_NO_KEY);
  EXPECT_EQ(c_set_library_key(kKey.data(), 15), QUARN_BAD_KEY_LENGTH);
  EXPECT_TRUE(says(quarn_key_problem(), kMissing));
}

// Threads read the reason while others look for a key and set it: each read
// gives one whole sentence of those the looks can leave.
TEST_F(KeyProblemTest, ThreadsReadItWhileOthersLookAndSet) {
  quarn_test::relyOnKeyFile(dir_.path("missing.key"));
  std::atomic<bool> stop{false};
  std::atomic<unsigned> wrong{0};
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      while (!stop) sealOnce();
    });
  threads.emplace_back([&] {
    while (!stop) {
      quarn_test::forgetLibraryKey();
      std::this_thread::yield();
      set_library_key(kKey);
    }
  });
  for (unsigned t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (unsigned i = 0; i < 20000; ++i) {
        const char* problem = quarn_key_problem();
        if (!says(problem, kMissing) && !says(problem, kInPlace) &&
            !says(problem, kNotLooked))
          ++wrong;
      }
    });
  for (size_t t = 3; t < threads.size(); ++t) threads[t].join();
  stop = true;
  for (size_t t = 0; t < 3; ++t) threads[t].join();
  EXPECT_EQ(wrong.load(), 0u);
}

}  // namespace
