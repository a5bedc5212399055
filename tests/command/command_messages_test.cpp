// SPDX-License-Identifier: BSD-2-Clause
// The one line a failing command prints names the cause, and only that
// cause: a container cut short from a length no container has and from a
// head under another key, the command open from the system call that opens
// a file, a key file that is no regular file whatever kind it is, and each
// count with its noun in the number the count takes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bytes.h"
#include "command_runner.h"
#include "compressor.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn_test::Bytes;
using quarn_test::CommandRun;
using quarn_test::CommandSetup;

const Bytes kKey = quarn_test::randomBytes(16, 61);
const Bytes kOtherKey = quarn_test::randomBytes(16, 62);
// A payload of 5000 bytes seals into 5152.
constexpr size_t kPayloadBytes = 5000;
constexpr size_t kContainerBytes = 5152;

class CommandMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    keyFile("k.key", kKey);
    keyFile("other.key", kOtherKey);
    const Bytes payload = quarn_test::randomBytes(kPayloadBytes, 63);
    Bytes sealed(kContainerBytes);
    quarn_key* key = nullptr;
    ASSERT_EQ(quarn_key_new(kKey.data(), kKey.size(), &key), QUARN_OK);
    uint64_t n = 0;
    EXPECT_EQ(quarn_seal_with(key, payload.data(), payload.size(),
                              sealed.data(), sealed.size(), &n),
              QUARN_OK);
    quarn_key_free(key);
    ASSERT_EQ(n, kContainerBytes);
    container_.assign(sealed.begin(), sealed.end());
  }

  void TearDown() override {
    unsetenv("QUARN_KEY_FILE");
    c_set_library_key(kKey.data(), kKey.size());
  }

  void keyFile(const std::string& name, const Bytes& key) {
    const std::string path = dir_.write(name, quarn_test::toHex(key) + "\n");
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  }

  // The first n bytes of the container, as the file `name`.
  std::string cut(const std::string& name, size_t n) {
    dir_.write(name, container_.substr(0, n));
    return name;
  }

  // Runs quarn in the test's directory without QUARN_KEY_FILE (or with it
  // naming `keyFileVariable`), standard input read from `stdinFrom`
  // through a pipe when it is not empty.
  CommandRun quarn(const std::vector<std::string>& args,
                   const std::string& stdinFrom = "",
                   const std::string& keyFileVariable = "") {
    CommandSetup setup;
    setup.cwd = dir_.path();
    setup.unset = {"QUARN_KEY_FILE"};
    if (!keyFileVariable.empty())
      setup.set = {"QUARN_KEY_FILE=" + keyFileVariable};
    if (!stdinFrom.empty()) setup.shell = "cat " + stdinFrom + " |";
    return quarn_test::runQuarn(args, io_, setup);
  }

  quarn_test::TempDir dir_;
  quarn_test::TempDir io_;
  std::string container_;
};

struct MessageCase {
  const char* what;
  std::vector<std::string> args;
  std::string stdinFrom;  // a file piped to standard input, or ""
  std::string line;       // the whole of standard error
};

void expectMessages(const std::vector<MessageCase>& cases,
                    const std::function<CommandRun(const MessageCase&)>& run) {
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.what);
    const CommandRun r = run(c);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quarn: " + c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// Each way bytes can fail to be a container under the key gets its own
// reason, from a file (refused from its size when no container has it) and
// from a pipe (refused at its end); the cut-short ones say by how much.
TEST_F(CommandMessages, OpenNamesWhyTheBytesAreNoContainer) {
  const std::string cutShort =
      "the container is cut short by %s: its head gives a payload of 5000 "
      "bytes, which takes 5152 bytes, and it ends after %s";
  const auto shortBy = [&](const char* by, const char* after) {
    std::string text = cutShort;
    text.replace(text.find("%s"), 2, by);
    text.replace(text.find("%s"), 2, after);
    return text;
  };
  const std::string smallest =
      ", shorter than the smallest container (160 "
      "bytes)";
  const std::string blocks =
      ", not a whole number of 16-byte blocks, as every container is";
  const std::string k = "--key-file=k.key";
  const std::vector<MessageCase> cases = {
      {"an empty file",
       {"open", k, cut("c0", 0), "out"},
       "",
       "cannot open c0: it is 0 bytes" + smallest},
      {"a file of 1 byte",
       {"open", k, cut("c1", 1), "out"},
       "",
       "cannot open c1: it is 1 byte" + smallest},
      {"a file of 159 bytes",
       {"open", k, cut("c159", 159), "out"},
       "",
       "cannot open c159: it is 159 bytes" + smallest},
      {"a file of 161 bytes",
       {"open", k, cut("c161", 161), "out"},
       "",
       "cannot open c161: it is 161 bytes" + blocks},
      {"a file of the head alone",
       {"open", k, cut("c160", 160), "out"},
       "",
       "cannot open c160: " + shortBy("4992 bytes", "160 bytes")},
      {"a file a block short",
       {"open", k, cut("cb", 5136), "out"},
       "",
       "cannot open cb: " + shortBy("16 bytes", "5136 bytes")},
      {"a pipe of 1 byte",
       {"open", k, "-", "out"},
       cut("p1", 1),
       "cannot open standard input: it is 1 byte" + smallest},
      {"a pipe of 16 bytes",
       {"open", k, "-", "out"},
       cut("p16", 16),
       "cannot open standard input: it is 16 bytes" + smallest},
      {"a pipe a byte short",
       {"open", k, "-", "out"},
       cut("pb", 5151),
       "cannot open standard input: " + shortBy("1 byte", "5151 bytes")},
      {"a pipe of 2 bytes past the head",
       {"open", k, "-", "out"},
       cut("p162", 162),
       "cannot open standard input: " + shortBy("4990 bytes", "162 bytes")},
      {"a pipe a byte longer than the container",
       {"open", k, "-", "out"},
       [&] {
         dir_.write("plus1", container_ + "x");
         return std::string("plus1");
       }(),
       "cannot open standard input: it is 5153 bytes" + blocks},
      {"a file under another key",
       {"open", "--key-file=other.key", cut("c", kContainerBytes), "out"},
       "",
       "cannot open c: not a sealed container, or sealed under another key"},
      {"a pipe under another key",
       {"open", "--key-file=other.key", "-", "out"},
       cut("p", kContainerBytes),
       "cannot open standard input: not a sealed container, or sealed under "
       "another key"},
  };
  expectMessages(
      cases, [&](const MessageCase& c) { return quarn(c.args, c.stdinFrom); });
  EXPECT_FALSE(fs::exists(dir_.path("out")));
}

// "cannot open" is the command open failing, never the system call: a
// file that cannot be opened is one that cannot be read, for every input a
// command takes.
TEST_F(CommandMessages, FilesThatCannotBeOpenedCannotBeRead) {
  dir_.write("in", std::string(16, 'x'));
  const std::string k = "--key-file=k.key";
  const std::string missing = ": No such file or directory";
  const std::vector<MessageCase> cases = {
      {"open's IN",
       {"open", k, "none.q", "out"},
       "",
       "cannot read none.q" + missing},
      {"seal's IN",
       {"seal", k, "none", "out"},
       "",
       "cannot read none" + missing},
      {"encrypt's IN",
       {"encrypt", "--mode=ecb", k, "none", "out"},
       "",
       "cannot read none" + missing},
      {"decrypt's IN",
       {"decrypt", "--mode=ecb", k, "none", "out"},
       "",
       "cannot read none" + missing},
      {"open's key file",
       {"open", "--key-file=none.key", "in", "out"},
       "",
       "cannot read key file none.key" + missing},
      {"seal's key file",
       {"seal", "--key-file=none.key", "in", "out"},
       "",
       "cannot read key file none.key" + missing},
      {"encrypt's key file",
       {"encrypt", "--mode=ecb", "--key-file=none.key", "in", "out"},
       "",
       "cannot read key file none.key" + missing},
  };
  expectMessages(cases, [&](const MessageCase& c) { return quarn(c.args); });
}

// A count of one takes the singular, of an input's bytes from a file and
// from a pipe (open's counts are in the test above).
TEST_F(CommandMessages, CountsTakeTheNumberOfTheirNoun) {
  dir_.write("one", "x");
  dir_.write("seventeen", std::string(17, 'x'));
  const std::string blocks =
      ", not a whole number of 16-byte blocks (no padding is added)";
  const std::vector<MessageCase> cases = {
      {"encrypt, a file of 1 byte",
       {"encrypt", "--mode=ecb", "--key-file=k.key", "one", "out"},
       "",
       "one is 1 byte" + blocks},
      {"decrypt, a pipe of 1 byte",
       {"decrypt", "--mode=ecb", "--key-file=k.key", "-", "out"},
       "one",
       "standard input is 1 byte" + blocks},
      {"encrypt, a pipe of 17 bytes",
       {"encrypt", "--mode=cbc", "--iv=" + std::string(32, '0'),
        "--key-file=k.key", "-", "out"},
       "seventeen",
       "standard input is 17 bytes" + blocks},
  };
  expectMessages(
      cases, [&](const MessageCase& c) { return quarn(c.args, c.stdinFrom); });
}

// Every kind of file that is not a regular file, as a key file, is "not a
// regular file" in the command's message and in the library's
// quarn_key_problem() alike, through the one reader: never what opening it
// would give (a socket's "No such device or address").
TEST_F(CommandMessages, EveryKeyFileThatIsNoRegularFileIsNamedSo) {
  dir_.write("in", std::string(16, 'x'));
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    bool needsRoot;
  } kinds[] = {
      {"a directory", [](const std::string& p) { fs::create_directory(p); },
       false},
      {"a FIFO",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       false},
      {"a socket",
       [](const std::string& p) {
         const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(p.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, p.c_str());
         ASSERT_EQ(
             bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
             << std::strerror(errno);
         close(s);  // the socket file stays
       },
       false},
      // Major 240 is set aside for local use; no driver here has it, so
      // opening it would fail.
      {"a block device without a driver",
       [](const std::string& p) {
         ASSERT_EQ(mknod(p.c_str(), S_IFBLK | 0600, makedev(240, 0)), 0)
             << std::strerror(errno);
       },
       true},
      {"a character device without a driver",
       [](const std::string& p) {
         ASSERT_EQ(mknod(p.c_str(), S_IFCHR | 0600, makedev(240, 0)), 0)
             << std::strerror(errno);
       },
       true},
      {"a link to a socket",
       [&](const std::string& p) {
         const std::string target = p + ".target";
         const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(target.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, target.c_str());
         ASSERT_EQ(
             bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
             << std::strerror(errno);
         close(s);
         fs::create_symlink(target, p);
       },
       false},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"seal", "in", "out"},
      {"open", "in", "out"},
      {"encrypt", "--mode=ecb", "in", "out"},
  };
  int made = 0;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    if (kind.needsRoot && !quarn_test::runningAsRoot()) continue;
    const std::string name = "node" + std::to_string(++made);
    kind.make(dir_.path(name));
    for (const auto& command : commands) {
      SCOPED_TRACE(command[0]);
      std::vector<std::string> withOption = command;
      withOption.insert(withOption.begin() + 1, "--key-file=" + name);
      for (const CommandRun& r :
           {quarn(withOption), quarn(command, "", dir_.path(name))}) {
        EXPECT_EQ(r.status, 1);
        const std::string shown = r.err.find(dir_.path()) != std::string::npos
                                      ? dir_.path(name)
                                      : name;
        EXPECT_EQ(r.err,
                  "quarn: key file " + shown + " is not a regular file\n");
      }
    }
    quarn_test::relyOnKeyFile(dir_.path(name));
    const Byte payload[1] = {1};
    Byte sealed[QUARN_MIN_CONTAINER];
    EXPECT_EQ(quarn_seal(payload, 1, sealed, sizeof sealed, nullptr),
              QUARN_NO_KEY);
    EXPECT_STREQ(quarn_key_problem(),
                 "The key file named by QUARN_KEY_FILE is not a regular file.");
  }
  EXPECT_FALSE(fs::exists(dir_.path("out")));
}

}  // namespace
