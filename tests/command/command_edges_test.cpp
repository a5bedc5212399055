// SPDX-License-Identifier: BSD-2-Clause
// The edges where a command's behaviour turns: which of two sources of a
// key wins, for the command and for the library, each size limit at the
// limit and one past it, and whose OUT in a shared directory is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "command_runner.h"
#include "compressor.h"
#include "reference_container.h"
#include "support/file_descriptor.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using quarn_test::Bytes;
using quarn_test::CommandRun;
using quarn_test::CommandSetup;

using quarn_test::kSanitized;

const Bytes kKeyA = quarn_test::randomBytes(16, 51);
const Bytes kKeyB = quarn_test::randomBytes(16, 52);
const Bytes kKeyC = quarn_test::randomBytes(16, 53);
const Bytes kBlock = quarn_test::randomBytes(16, 54);

class CommandEdges : public ::testing::Test {
 protected:
  void SetUp() override {
    writeKeyFile("a.key", quarn_test::toHex(kKeyA) + "\n");
    writeKeyFile("b.key", quarn_test::toHex(kKeyB) + "\n");
    writeKeyFile("c.key", quarn_test::toHex(kKeyC) + "\n");
    writeKeyFile("bad.key", "not a key\n");
    dir_.write("block", std::string(kBlock.begin(), kBlock.end()));
    dir_.write("payload", "a payload");
  }

  // A key file of mode 0600, as the command wants one.
  std::string writeKeyFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.write(name, text);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    return path;
  }

  CommandRun quarn(const std::vector<std::string>& args,
                   const std::string& keyFileVariable) {
    CommandSetup setup;
    setup.cwd = dir_.path();
    setup.unset = {"QUARN_KEY_FILE"};
    if (keyFileVariable != "unset")
      setup.set = {"QUARN_KEY_FILE=" + keyFileVariable};
    return quarn_test::runQuarn(args, io_, setup);
  }

  quarn_test::TempDir dir_;
  quarn_test::TempDir io_;
};

// The first 160 bytes of a container of the largest payload under kKeyA.
Bytes largestContainerHead() {
  quarn_key* key = nullptr;
  quarn_sealer* sealer = nullptr;
  EXPECT_EQ(quarn_key_new(kKeyA.data(), kKeyA.size(), &key), QUARN_OK);
  EXPECT_EQ(quarn_sealer_new(key, QUARN_MAX_PAYLOAD, &sealer), QUARN_OK);
  const Bytes first(12, 0);
  Bytes head(QUARN_SEALER_UPDATE_MAX(uint64_t{12}));
  uint64_t written = 0;
  EXPECT_EQ(quarn_sealer_update(sealer, first.data(), first.size(), head.data(),
                                head.size(), &written),
            QUARN_OK);
  head.resize(written);
  EXPECT_EQ(head.size(), QUARN_MIN_CONTAINER);
  quarn_sealer_free(sealer);
  quarn_key_free(key);
  return head;
}

// ---- Which source of the key wins ----

// The key a run used, told by what it produced.
struct KeyUsed {
  const char* name;
  const Bytes* key;  // nullptr: the run must fail
};

TEST_F(CommandEdges, KeyFileOptionWinsOverTheVariableAndTheLastOptionWins) {
  const KeyUsed a{"a", &kKeyA}, b{"b", &kKeyB}, none{"none", nullptr};
  const struct {
    const char* what;
    std::vector<std::string> options;  // put before the operands
    std::vector<std::string> after;    // put after them
    std::string variable;              // QUARN_KEY_FILE, or "unset"
    KeyUsed expected;
    const char* mentions;  // for a failure: a part of the message
  } cases[] = {
      {"--key-file alone", {"--key-file", "a.key"}, {}, "unset", a, ""},
      {"QUARN_KEY_FILE alone", {}, {}, "b.key", b, ""},
      {"both: the option wins", {"--key-file", "a.key"}, {}, "b.key", a, ""},
      {"both, the option after the operands",
       {},
       {"--key-file", "a.key"},
       "b.key",
       a,
       ""},
      {"both, the option as --key-file=",
       {"--key-file=a.key"},
       {},
       "b.key",
       a,
       ""},
      {"both, the option abbreviated", {"--key", "a.key"}, {}, "b.key", a, ""},
      {"the option twice: the last wins",
       {"--key-file", "c.key", "--key-file", "a.key"},
       {},
       "unset",
       a,
       ""},
      {"the option twice, before and after the operands",
       {"--key-file", "c.key"},
       {"--key-file", "a.key"},
       "b.key",
       a,
       ""},
      {"an empty QUARN_KEY_FILE is no key file", {}, {}, "", none, "no key"},
      {"an empty QUARN_KEY_FILE and the option",
       {"--key-file", "a.key"},
       {},
       "",
       a,
       ""},
      {"a bad --key-file is not replaced by QUARN_KEY_FILE",
       {"--key-file", "bad.key"},
       {},
       "b.key",
       none,
       "bad.key"},
      {"a missing --key-file is not replaced by QUARN_KEY_FILE",
       {"--key-file", "missing.key"},
       {},
       "b.key",
       none,
       "missing.key"},
      {"a bad QUARN_KEY_FILE", {}, {}, "bad.key", none, "bad.key"},
      {"neither", {}, {}, "unset", none, "no key"},
  };
  for (const char* command : {"encrypt", "seal"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + ": " + c.what);
      const bool sealing = std::string(command) == "seal";
      std::vector<std::string> args = {command};
      if (!sealing) args.insert(args.end(), {"--mode", "ecb"});
      args.insert(args.end(), c.options.begin(), c.options.end());
      args.insert(args.end(), {sealing ? "payload" : "block", "-"});
      args.insert(args.end(), c.after.begin(), c.after.end());
      const CommandRun run = quarn(args, c.variable);
      if (!c.expected.key) {
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.mentions), std::string::npos) << run.err;
        continue;
      }
      ASSERT_EQ(run.status, 0) << run.err;
      const Bytes out(run.out.begin(), run.out.end());
      if (sealing) {
        EXPECT_TRUE(quarn_test::isSealOf(
            out, Bytes{'a', ' ', 'p', 'a', 'y', 'l', 'o', 'a', 'd'},
            *c.expected.key))
            << "not sealed under key " << c.expected.name;
      } else {
        EXPECT_EQ(out, quarn_test::encryptPlaintext(kBlock, *c.expected.key))
            << "not encrypted under key " << c.expected.name;
      }
    }
  }
}

// The library's two sources: a key set by a call, and QUARN_KEY_FILE, read
// while no key is set.
class LibraryKeySources : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("QUARN_KEY_FILE");
    c_set_library_key(kKeyA.data(), kKeyA.size());
  }

  // The key the next seal runs under: its container opens under it.
  static bool sealsUnder(const Bytes& key) {
    const Bytes payload = {1, 2, 3};
    Bytes container;
    return compress_image(const_cast<Byte*>(payload.data()), payload.size(),
                          container) == QUARN_OK &&
           quarn_test::isSealOf(container, payload, key);
  }

  std::string keyFile(const Bytes& key) {
    return dir_.write("key" + std::to_string(++files_),
                      quarn_test::toHex(key) + "\n");
  }

  quarn_test::TempDir dir_;
  int files_ = 0;
};

TEST_F(LibraryKeySources, ASetKeyWinsAndTheFileIsReadOnlyWhileNoneIsSet) {
  // A key set by a call, with a key file named: the call's key.
  ASSERT_EQ(c_set_library_key(kKeyA.data(), kKeyA.size()), QUARN_OK);
  setenv("QUARN_KEY_FILE", keyFile(kKeyB).c_str(), 1);
  EXPECT_TRUE(sealsUnder(kKeyA));

  // No key set: the file's key, which then stays though the variable
  // changes.
  quarn_test::relyOnKeyFile(keyFile(kKeyB));
  EXPECT_TRUE(sealsUnder(kKeyB));
  setenv("QUARN_KEY_FILE", keyFile(kKeyC).c_str(), 1);
  EXPECT_TRUE(sealsUnder(kKeyB));

  // A key set after the file was read replaces the file's key.
  ASSERT_EQ(c_set_library_key(kKeyC.data(), kKeyC.size()), QUARN_OK);
  EXPECT_TRUE(sealsUnder(kKeyC));
}

// ---- Each size limit at the limit and one past it ----

// A key file holds at most 1024 bytes: 32 digits and 992 blanks still are
// one; a byte more is not, for the command and for the library alike.
TEST_F(CommandEdges, KeyFileOfTheLargestSizeIsReadAndOneByteMoreIsNot) {
  const std::string hex = quarn_test::toHex(kKeyA);
  const std::string hex256 = hex + quarn_test::toHex(kKeyB);
  writeKeyFile("1024.key", hex + std::string(1024 - hex.size(), ' '));
  writeKeyFile("1025.key", hex + std::string(1025 - hex.size(), ' '));
  writeKeyFile("1024-256.key",
               hex256 + std::string(1024 - hex256.size(), '\n'));
  writeKeyFile("1025-256.key",
               hex256 + std::string(1025 - hex256.size(), '\n'));
  const struct {
    const char* file;
    const char* bits;
    bool read;
  } cases[] = {
      {"1024.key", "128", true},
      {"1025.key", "128", false},
      {"1024-256.key", "256", true},
      {"1025-256.key", "256", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const CommandRun run = quarn({"encrypt", "--mode", "ecb", "--bits", c.bits,
                                  "--key-file", c.file, "block", "-"},
                                 "unset");
    EXPECT_EQ(run.status, c.read ? 0 : 1) << run.err;
    if (!c.read) {
      EXPECT_NE(run.err.find("too large"), std::string::npos) << run.err;
    }
  }

  for (const char* file : {"1024.key", "1025.key"}) {
    SCOPED_TRACE(std::string("QUARN_KEY_FILE=") + file);
    quarn_test::relyOnKeyFile(dir_.path(file));
    Bytes container;
    EXPECT_EQ(compress_image(nullptr, 0, container),
              std::string(file) == "1024.key" ? QUARN_OK : QUARN_NO_KEY);
    unsetenv("QUARN_KEY_FILE");
  }
  c_set_library_key(kKeyA.data(), kKeyA.size());
}

// The digits a key or an iv must have: exactly 2 per byte.
TEST_F(CommandEdges, KeysAndIvsOfExactlyTheirDigitsAreTakenAndNoOthers) {
  const std::string hex = quarn_test::toHex(kKeyA);
  writeKeyFile("31.key", hex.substr(1) + "\n");
  writeKeyFile("33.key", hex + "0\n");
  const std::string iv = quarn_test::toHex(kKeyB);
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"a key of 32 digits", {"--mode", "ecb", "--key-file", "a.key"}, 0},
      {"a key of 31 digits", {"--mode", "ecb", "--key-file", "31.key"}, 1},
      {"a key of 33 digits", {"--mode", "ecb", "--key-file", "33.key"}, 1},
      {"an iv of 32 digits",
       {"--mode", "cbc", "--iv", iv, "--key-file", "a.key"},
       0},
      {"an iv of 31 digits",
       {"--mode", "cbc", "--iv", iv.substr(1), "--key-file", "a.key"},
       2},
      {"an iv of 33 digits",
       {"--mode", "cbc", "--iv", iv + "0", "--key-file", "a.key"},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"encrypt"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"block", "-"});
    const CommandRun run = quarn(args, "unset");
    EXPECT_EQ(run.status, c.status) << run.err;
  }
}

// The largest input seal and open take, from its size, and one size more.
// Only a refusal names the size, before a byte is read; an input at the
// limit is taken and streamed, which a file-size limit on the output stops
// at its first write (SIGXFSZ), under an address-space limit far below the
// input. The inputs are sparse files; the container's head is a real one,
// so that open gets past it. encrypt and decrypt take inputs of any size.
TEST_F(CommandEdges, LargestInputsAreTakenFromTheirSizeAndOneSizeMoreIsNot) {
  if (kSanitized)
    GTEST_SKIP() << "a sanitizer's runtime needs more address space than the "
                    "limit this test sets";
  const Bytes head = largestContainerHead();
  const struct {
    const char* command;
    uint64_t size;
    bool taken;
    const char* refusal;  // a part of the message when refused
  } cases[] = {
      {"seal", QUARN_MAX_PAYLOAD, true, ""},
      {"seal", QUARN_MAX_PAYLOAD + 1, false, "too large to seal"},
      {"open", quarn_test::kLargestContainer, true, ""},
      {"open", quarn_test::kLargestContainer + 16, false,
       "longer than the largest container"},
  };
  CommandSetup setup;
  setup.cwd = dir_.path();
  setup.unset = {"QUARN_KEY_FILE"};
  setup.shell = "ulimit -v 262144; ulimit -f 64;";  // 256 MiB; 32 KiB
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " of " + std::to_string(c.size) +
                 " bytes");
    const std::string in =
        dir_.write("big", std::string(c.command) == "open"
                              ? std::string(head.begin(), head.end())
                              : std::string());
    fs::resize_file(in, c.size);
    const CommandRun run = quarn_test::runQuarn(
        {c.command, "--key-file", "a.key", "big", "out"}, io_, setup);
    if (c.taken) {
      EXPECT_EQ(run.status, -1) << "not stopped by SIGXFSZ: " << run.err;
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.refusal), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(dir_.path("out")));
    fs::remove(in);
  }
}

// ---- Whose OUT is written in a shared directory ----

// In a sticky world-writable directory (as /tmp is) an existing OUT that
// belongs to neither the caller nor the directory's owner was planted by
// somebody else: replacing it would give that user the output, since a
// replaced file keeps its owner, and writing to a FIFO of theirs would hand
// it to their reader. Every command that writes OUT refuses it before a
// byte is read and leaves it exactly as it was; an OUT of the caller's or
// of the directory owner's, or one in a directory that is not both sticky
// and world-writable, is written as anywhere else.
TEST_F(CommandEdges, OutputOthersPlantedInAStickyWorldWritableDirectory) {
  if (!quarn_test::runningAsRoot())
    GTEST_SKIP() << "files of other owners need root";
  const uid_t other = 12345;
  ASSERT_EQ(
      quarn({"seal", "--key-file", "a.key", "payload", "sealed.q"}, "unset")
          .status,
      0);
  const struct {
    const char* what;
    mode_t dirMode;
    uid_t dirOwner, outOwner;
    bool refused;
  } owners[] = {
      {"sticky and world-writable, OUT another's", 01777, 0, other, true},
      {"sticky and world-writable, OUT the caller's", 01777, other, 0, false},
      {"sticky and world-writable, OUT the directory owner's", 01777, other,
       other, false},
      {"world-writable but not sticky, OUT another's", 0777, 0, other, false},
      {"sticky but not world-writable, OUT another's", 01770, 0, other, false},
  };
  const std::vector<std::vector<std::string>> commands = {
      {"seal", "--key-file", "a.key", "payload"},
      {"open", "--key-file", "a.key", "sealed.q"},
      {"encrypt", "--mode", "ecb", "--key-file", "a.key", "block"},
      {"decrypt", "--mode", "ecb", "--key-file", "a.key", "block"},
      {"keygen"},
  };
  const std::string shared = dir_.path("shared");
  for (const auto& owner : owners) {
    for (const bool fifo : {false, true}) {
      // Only refusals are run for a FIFO; the test holds it open for
      // reading, so that a command that writes it does not wait, and the
      // bytes show up.
      if (fifo && !owner.refused) continue;
      for (const auto& command : commands) {
        SCOPED_TRACE(std::string(owner.what) + (fifo ? ", a FIFO" : "") + ": " +
                     command[0]);
        fs::create_directory(shared);
        ASSERT_EQ(chown(shared.c_str(), owner.dirOwner, 0), 0);
        ASSERT_EQ(chmod(shared.c_str(), owner.dirMode), 0);
        const std::string out = shared + "/out";
        FileDescriptor reader;
        if (fifo) {
          ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
          reader = FileDescriptor(
              open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
          ASSERT_TRUE(reader.valid()) << std::strerror(errno);
        } else {
          dir_.write("shared/out", "planted\n");
        }
        ASSERT_EQ(chown(out.c_str(), owner.outOwner, owner.outOwner), 0);
        ASSERT_EQ(chmod(out.c_str(), 0644), 0);
        struct stat before {};
        ASSERT_EQ(lstat(out.c_str(), &before), 0);

        std::vector<std::string> args = command;
        args.push_back(out);
        const CommandRun run = quarn(args, "unset");
        const bool keygen = command[0] == "keygen";
        if (owner.refused) {
          EXPECT_EQ(run.status, 1);
          EXPECT_NE(run.err.find("belongs to user ID 12345, and in a sticky "
                                 "world-writable directory a file is "
                                 "written only when it belongs to you or "
                                 "to the directory's owner"),
                    std::string::npos)
              << run.err;
        } else if (keygen) {
          EXPECT_EQ(run.status, 1);  // an existing key file stays, anywhere
          EXPECT_NE(run.err.find("already exists"), std::string::npos)
              << run.err;
        } else {
          EXPECT_EQ(run.status, 0) << run.err;
        }
        struct stat after {};
        ASSERT_EQ(lstat(out.c_str(), &after), 0);
        if (owner.refused || keygen) {
          EXPECT_EQ(after.st_ino, before.st_ino);
          EXPECT_EQ(after.st_mode, before.st_mode);
          EXPECT_EQ(after.st_uid, before.st_uid);
          if (fifo) {
            char byte = 0;
            EXPECT_LE(read(reader.get(), &byte, 1), 0)
                << "the FIFO was written";
          } else {
            EXPECT_EQ(quarn_test::readFile(out), "planted\n");
          }
        } else {
          EXPECT_NE(quarn_test::readFile(out), "planted\n");
          EXPECT_EQ(after.st_uid, owner.outOwner);  // a replaced file's own
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(shared),
                                fs::directory_iterator{}),
                  1)
            << "something besides OUT was left";
        fs::remove_all(shared);
      }
    }
  }
}

}  // namespace
