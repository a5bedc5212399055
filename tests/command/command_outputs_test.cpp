// SPDX-License-Identifier: BSD-2-Clause
// What the quarn command does with each kind of OUT: regular files, links,
// descriptors, devices, FIFOs, sockets and terminals; OUT that is IN,
// OUT swapped after it was checked, links in sticky directories, and
// outputs that refuse the bytes or have no room for them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "pseudo_terminal.h"

namespace quarn_test::command {
namespace {

// What arrives on fd within a few seconds; "" when nothing does.
std::string awaitSome(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 5000) != 1) return "";
  return drain(fd);
}

using quarn_test::drain;
using quarn_test::PseudoTerminal;

// What becomes of each kind of OUT that is or becomes a file. The command
// opens a container whose payload is known.
TEST_F(QuarnCommandTest, FileOutputsByKind) {
  const std::string payload = "the opened payload\n";
  const std::string container = sealedFile("c.q", payload);
  const std::string longName(250, 'n');
  const auto file = [this](const std::string& name, const std::string& text,
                           fs::perms mode) {
    dir_.write(name, text);
    fs::permissions(dir_.path(name), mode);
  };
  const struct {
    const char* what;
    bool rootOnly;
    std::string out;
    std::function<void()> setUp;
    std::function<void()> check;  // besides the payload in `out`
  } cases[] = {
      {"a new file gets 0666 less the umask (022 here)", false, "new", [] {},
       [&] { EXPECT_EQ(modeOf(dir_.path("new")), 0644u); }},
      {"an existing 0600 file keeps its mode", false, "private",
       [&] { file("private", "old\n", fs::perms(0600)); },
       [&] { EXPECT_EQ(modeOf(dir_.path("private")), 0600u); }},
      {"an existing 0751 file keeps its mode", false, "odd",
       [&] { file("odd", "old\n", fs::perms(0751)); },
       [&] { EXPECT_EQ(modeOf(dir_.path("odd")), 0751u); }},
      {"an existing file keeps its owner, group and set-ID bits", true, "owned",
       [&] {
         file("owned", "old\n", fs::perms(0640));
         ASSERT_EQ(chown(dir_.path("owned").c_str(), 1234, 5678), 0);
         ASSERT_EQ(chmod(dir_.path("owned").c_str(), 06750), 0);
       },
       [&] {
         const struct stat st = lstatOf(dir_.path("owned"));
         EXPECT_EQ(st.st_uid, 1234u);
         EXPECT_EQ(st.st_gid, 5678u);
         EXPECT_EQ(st.st_mode & 07777, 06750u);
       }},
      {"a symbolic link: its target is replaced, the link stays", false, "link",
       [&] {
         file("target", "old\n", fs::perms(0640));
         fs::create_symlink("target", dir_.path("link"));
       },
       [&] {
         EXPECT_EQ(fs::read_symlink(dir_.path("link")), "target");
         EXPECT_EQ(readFile(dir_.path("target")), payload);
         EXPECT_EQ(modeOf(dir_.path("target")), 0640u);
       }},
      {"a chain of relative links through a directory", false, "first",
       [&] {
         fs::create_directory(dir_.path("sub"));
         file("sub/end", "old\n", fs::perms(0600));
         fs::create_symlink("sub/second", dir_.path("first"));
         fs::create_symlink("end", dir_.path("sub/second"));
       },
       [&] {
         EXPECT_TRUE(fs::is_symlink(dir_.path("first")));
         EXPECT_TRUE(fs::is_symlink(dir_.path("sub/second")));
         EXPECT_EQ(readFile(dir_.path("sub/end")), payload);
         EXPECT_EQ(modeOf(dir_.path("sub/end")), 0600u);
       }},
      {"a dangling link: the file it names is created", false, "dangling",
       [&] { fs::create_symlink("made", dir_.path("dangling")); },
       [&] {
         EXPECT_EQ(fs::read_symlink(dir_.path("dangling")), "made");
         EXPECT_EQ(readFile(dir_.path("made")), payload);
         EXPECT_EQ(modeOf(dir_.path("made")), 0644u);
       }},
      {"a hard link: OUT is a new file, the other name keeps the old one",
       false, "one",
       [&] {
         file("one", "old\n", fs::perms(0600));
         fs::create_hard_link(dir_.path("one"), dir_.path("two"));
       },
       [&] {
         EXPECT_EQ(readFile(dir_.path("two")), "old\n");
         EXPECT_EQ(lstatOf(dir_.path("one")).st_nlink, 1u);
       }},
      {"a new name of 250 characters", false, longName, [] {}, [] {}},
      {"an existing name of 250 characters", false, longName + "x",
       [&] { file(longName + "x", "old\n", fs::perms(0600)); },
       [&] { EXPECT_EQ(modeOf(dir_.path(longName + "x")), 0600u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && !runningAsRoot()) continue;
    c.setUp();
    const auto before = fs::exists(dir_.path(c.out))
                            ? lstatOf(fs::canonical(dir_.path(c.out))).st_ino
                            : 0;
    const Outcome o = quarn({"open", "--key-file", dir_.path("k.key"),
                             container, dir_.path(c.out)});
    expectDone(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(readFile(dir_.path(c.out)), payload);
    if (before) {
      EXPECT_NE(lstatOf(fs::canonical(dir_.path(c.out))).st_ino, before);
    }
    c.check();
    expectNoTemporaryFile(dir_.path());
  }
}

TEST_F(QuarnCommandTest, NewOutputTakesTheUmask) {
  const std::string container = sealedFile("c.q", "payload");
  for (const mode_t mask : {022, 077, 027, 0}) {
    SCOPED_TRACE(mask);
    const std::string out = "out" + std::to_string(mask);
    umask(mask);
    const Outcome o = quarn(
        {"open", "--key-file", dir_.path("k.key"), container, dir_.path(out)});
    umask(022);
    expectDone(o);
    EXPECT_EQ(modeOf(dir_.path(out)), 0666u & ~mask);
  }
}

// An output written in place that is IN itself would overwrite what is
// still to be read: refused before a byte is written, for every command
// and every way of naming it; OUT of IN's own name is replaced once
// complete, and works.
TEST_F(QuarnCommandTest, OutputInPlaceOverItsOwnInputIsRefused) {
  const std::string text(3 * 4096, 'b');
  const std::string container = sealedFile("c.q", text);
  const std::string containerBytes = readFile(container);
  const std::string key = dir_.path("k.key");
  const struct {
    std::vector<std::string> args;
    std::string in;  // IN's path, and what it holds
  } cases[] = {
      {{"seal", "--key-file", key}, dir_.write("plain", text)},
      {{"open", "--key-file", key}, container},
      {{"encrypt", "--mode", "cbc", "--iv", std::string(32, '0'), "--key-file",
        key},
       dir_.path("plain")},
      {{"decrypt", "--mode", "ecb", "--key-file", key}, dir_.path("plain")},
  };
  for (const auto& c : cases) {
    const std::string before = readFile(c.in);
    for (const char* out : {"-", "/dev/stdout", "/dev/fd/1"}) {
      SCOPED_TRACE(c.args[0] + " IN " + out);
      const int fd = ::open(c.in.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      Launch how;
      how.out = fd;
      std::vector<std::string> args = c.args;
      args.insert(args.end(), {c.in, out});
      const Outcome o = quarn(args, how);
      close(fd);
      expectFailed(o, 1);
      EXPECT_NE(o.err.find("written in place: it would be overwritten"),
                std::string::npos)
          << o.err;
      EXPECT_EQ(readFile(c.in), before);
    }
    SCOPED_TRACE(c.args[0] + " IN IN");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {c.in, c.in});
    expectDone(quarn(args));
    EXPECT_NE(readFile(c.in), before);
    dir_.write(c.in.substr(c.in.rfind('/') + 1), before);
  }
  EXPECT_EQ(readFile(container), containerBytes);
}

// Descriptors, devices, FIFOs and sockets are written as they stand and
// stay what they were.
TEST_F(QuarnCommandTest, SpecialOutputsAreWrittenInPlace) {
  const std::string payload = "bytes for a special file\n";
  const std::string container = sealedFile("c.q", payload);
  const auto open = [&](const std::string& out) {
    return quarn({"open", "--key-file", dir_.path("k.key"), container, out});
  };

  for (const char* out : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(out);
    const Outcome o = open(out);
    expectDone(o);
    EXPECT_EQ(o.out, payload);
  }

  {
    SCOPED_TRACE("FIFO");
    ASSERT_EQ(mkfifo(dir_.path("fifo").c_str(), 0640), 0);
    const struct stat made = lstatOf(dir_.path("fifo"));
    // The reading end is open, so the command's open does not wait.
    const int reader = ::open(dir_.path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    expectDone(open(dir_.path("fifo")));
    EXPECT_EQ(drain(reader), payload);
    close(reader);
    const struct stat after = lstatOf(dir_.path("fifo"));
    EXPECT_TRUE(S_ISFIFO(after.st_mode));
    EXPECT_EQ(after.st_ino, made.st_ino);
    EXPECT_EQ(after.st_mode, made.st_mode);
  }

  {
    SCOPED_TRACE("socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, dir_.path("sock").c_str());
    ASSERT_EQ(
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address),
        0);
    ASSERT_EQ(listen(listener, 1), 0);
    const ino_t made = lstatOf(dir_.path("sock")).st_ino;
    expectDone(open(dir_.path("sock")));
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    EXPECT_EQ(drain(connection), payload);
    close(connection);
    close(listener);
    EXPECT_TRUE(S_ISSOCK(lstatOf(dir_.path("sock")).st_mode));
    EXPECT_EQ(lstatOf(dir_.path("sock")).st_ino, made);
  }

  if (!runningAsRoot()) GTEST_SKIP() << "device nodes need root";
  {
    SCOPED_TRACE("a character device that discards what it gets");
    ASSERT_EQ(mknod(dir_.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)),
              0);
    const struct stat made = lstatOf(dir_.path("null"));
    expectDone(open(dir_.path("null")));
    const struct stat after = lstatOf(dir_.path("null"));
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_rdev, made.st_rdev);
    EXPECT_EQ(after.st_ino, made.st_ino);
    fs::create_symlink("null", dir_.path("to-null"));
    expectDone(open(dir_.path("to-null")));
    EXPECT_TRUE(fs::is_symlink(dir_.path("to-null")));
    EXPECT_EQ(lstatOf(dir_.path("null")).st_ino, made.st_ino);
  }
  expectNoTemporaryFile(dir_.path());
}

// A command held where it waits for its input, which comes from a pipe:
// by then it has checked OUT, and it writes OUT only once the input ends.
class HeldCommand {
 public:
  explicit HeldCommand(const std::function<pid_t(const Launch&)>& start) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Launch fromPipe;
    fromPipe.in = fds[0];
    pid_ = start(fromPipe);
    close(fds[0]);
    input_ = fds[1];
    // Once the command has taken a first byte it is in its read loop.
    EXPECT_EQ(write(input_, "x", 1), 1);
    for (int waiting = 1; waiting > 0;)
      EXPECT_EQ(ioctl(input_, FIONREAD, &waiting), 0);
  }

  pid_t pid() const { return pid_; }

  // Ends the input; the command goes on.
  void finishInput() {
    EXPECT_EQ(write(input_, "yz", 2), 2);
    close(input_);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// A listening socket at `path`, closed with the object.
struct Listener {
  explicit Listener(const std::string& path) {
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address),
              0);
    EXPECT_EQ(listen(fd, 1), 0);
  }
  ~Listener() { close(fd); }
  // Whether a connection is waiting to be accepted.
  bool connected() const {
    const int connection = accept(fd, nullptr, nullptr);
    if (connection < 0) return false;
    close(connection);
    return true;
  }
  int fd = -1;
};

// OUT is looked at once when the command starts and written only when the
// output is ready; whoever may write OUT's directory can swap OUT in
// between. The command writes only to what it checked: a special file that
// was swapped (for a link to a file of the caller's, the file itself, or
// another special file) is refused with nothing written anywhere; a
// regular file or a directory on OUT's path that was swapped for a link
// leaves the link's target alone.
TEST_F(QuarnCommandTest, OutputSwappedAfterTheCheckGetsNothing) {
  const std::string victim = std::string(225, 'V');
  const std::string out = dir_.path("out");
  std::unique_ptr<Listener> first, second;
  int reader = -1;
  const struct {
    const char* what;
    std::string outName;
    std::function<void()> makeOut, swap;
    bool refused;
    std::function<void()> check;  // besides the victim's contents
  } cases[] = {
      {"a FIFO swapped for a link to a file", out,
       [&] { ASSERT_EQ(mkfifo(out.c_str(), 0600), 0); },
       [&] {
         fs::remove(out);
         fs::create_symlink("victim", out);
       },
       true, [] {}},
      {"a FIFO swapped for a hard link to a file", out,
       [&] { ASSERT_EQ(mkfifo(out.c_str(), 0600), 0); },
       [&] {
         fs::remove(out);
         fs::create_hard_link(dir_.path("victim"), out);
       },
       true, [] {}},
      {"a FIFO swapped for another FIFO with a reader", out,
       [&] { ASSERT_EQ(mkfifo(out.c_str(), 0600), 0); },
       [&] {
         fs::remove(out);
         ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
         reader = open(out.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
       },
       true,
       [&] {
         EXPECT_EQ(drain(reader), "");
         close(reader);
       }},
      {"a socket swapped for a link to another socket", out,
       [&] {
         first = std::make_unique<Listener>(out);
         second = std::make_unique<Listener>(dir_.path("second.sock"));
       },
       [&] {
         fs::remove(out);
         fs::create_symlink("second.sock", out);
       },
       true,
       [&] {
         EXPECT_FALSE(second->connected());
         EXPECT_FALSE(first->connected());
       }},
      {"a regular file swapped for a link to a file", out,
       [&] { dir_.write("out", "old\n"); },
       [&] {
         fs::remove(out);
         fs::create_symlink("victim", out);
       },
       false,
       [&] {
         EXPECT_FALSE(fs::is_symlink(out));
         EXPECT_EQ(fs::file_size(out), 160u);
       }},
      {"OUT's directory swapped for a link to another", dir_.path("sub/out"),
       [&] { fs::create_directory(dir_.path("sub")); },
       [&] {
         fs::rename(dir_.path("sub"), dir_.path("sub.old"));
         fs::create_directory(dir_.path("elsewhere"));
         fs::create_directory_symlink("elsewhere", dir_.path("sub"));
       },
       false,
       [&] {
         EXPECT_TRUE(fs::is_empty(dir_.path("elsewhere")));
         EXPECT_EQ(fs::file_size(dir_.path("sub.old/out")), 160u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.write("victim", victim);
    c.makeOut();
    HeldCommand held([&](const Launch& how) {
      return spawn({"seal", "--key-file", dir_.path("k.key"), "-", c.outName},
                   how);
    });
    c.swap();
    const auto swapped = snapshot(dir_.path());
    held.finishInput();
    const Outcome o = wait(held.pid());
    if (c.refused) {
      expectFailed(o, 1);
      EXPECT_NE(o.err.find("replaced after it was checked"), std::string::npos)
          << o.err;
      EXPECT_EQ(snapshot(dir_.path()), swapped);
    } else {
      expectDone(o);
    }
    EXPECT_EQ(readFile(dir_.path("victim")), victim);
    c.check();
    expectNoTemporaryFile(dir_.path());
    first.reset();
    second.reset();
    for (const char* name :
         {"out", "second.sock", "sub", "sub.old", "elsewhere"})
      fs::remove_all(dir_.path(name));
  }
}

// Following OUT's links keeps the kernel's rule for sticky world-writable
// directories such as /tmp (fs.protected_symlinks), whatever the setting:
// a link there is followed only when it belongs to the caller or to the
// directory's owner, so nobody can plant one that leads another user's
// output to that user's own files.
TEST_F(QuarnCommandTest,
       LinksInStickyWorldWritableDirectoriesNeedATrustedOwner) {
  if (!runningAsRoot()) GTEST_SKIP() << "links of other owners need root";
  const uid_t other = 1234;
  const struct {
    const char* what;
    mode_t dirMode;
    uid_t dirOwner, linkOwner;
    bool followed;
  } cases[] = {
      {"sticky and world-writable, the link another's", 01777, 0, other, false},
      {"sticky and world-writable, the link the caller's", 01777, 0, 0, true},
      {"sticky and world-writable, the link the directory owner's", 01777,
       other, other, true},
      {"world-writable but not sticky", 0777, 0, other, true},
      {"sticky but not world-writable", 01770, 0, other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string shared = dir_.path("shared");
    fs::create_directory(shared);
    ASSERT_EQ(chmod(shared.c_str(), c.dirMode), 0);
    ASSERT_EQ(chown(shared.c_str(), c.dirOwner, 0), 0);
    dir_.write("victim", "victim\n");
    fs::create_symlink("../victim", shared + "/out");
    ASSERT_EQ(lchown((shared + "/out").c_str(), c.linkOwner, 0), 0);
    const Outcome o = quarn({"seal", "--key-file", dir_.path("k.key"),
                             dir_.path("in.txt"), shared + "/out"});
    if (c.followed) {
      expectDone(o);
      EXPECT_EQ(fs::file_size(dir_.path("victim")), 176u);
    } else {
      expectFailed(o, 1);
      EXPECT_NE(o.err.find("sticky world-writable"), std::string::npos)
          << o.err;
      EXPECT_EQ(readFile(dir_.path("victim")), "victim\n");
    }
    EXPECT_TRUE(fs::is_symlink(shared + "/out"));
    expectNoTemporaryFile(shared);
    fs::remove_all(shared);
  }
}

// Special files that refuse the bytes: the command fails and the node
// stays.
TEST_F(QuarnCommandTest, FailingDeviceOutputsStayAsTheyWere) {
  if (!runningAsRoot()) GTEST_SKIP() << "device nodes need root";
  const std::string container = sealedFile("c.q", "payload");
  const struct {
    const char* what;
    mode_t type;
    dev_t device;
    const char* mentions;
  } cases[] = {
      {"a character device that is always full", S_IFCHR, makedev(1, 7),
       "No space left"},
      // Major 240 is set aside for local use; no driver here has it.
      {"a block device without a driver", S_IFBLK, makedev(240, 0),
       "No such device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path node = dir_.path("node");
    ASSERT_EQ(mknod(node.c_str(), c.type | 0600, c.device), 0)
        << std::strerror(errno);
    const struct stat made = lstatOf(node);
    const Outcome o =
        quarn({"open", "--key-file", dir_.path("k.key"), container, node});
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    const struct stat after = lstatOf(node);
    EXPECT_EQ(after.st_mode, made.st_mode);
    EXPECT_EQ(after.st_rdev, made.st_rdev);
    EXPECT_EQ(after.st_ino, made.st_ino);
    fs::remove(node);
  }
  expectNoTemporaryFile(dir_.path());
}

TEST_F(QuarnCommandTest, FullDeviceOnStandardOutput) {
  if (!runningAsRoot()) GTEST_SKIP() << "device nodes need root";
  ASSERT_EQ(mknod(dir_.path("full").c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
  const int full = open(dir_.path("full").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  Launch toFull;
  toFull.out = full;
  const Outcome o = quarn(
      {"seal", "--key-file", dir_.path("k.key"), dir_.path("in.txt"), "-"},
      toFull);
  close(full);
  expectFailed(o, 1);
  EXPECT_NE(o.err.find("standard output"), std::string::npos) << o.err;
}

// No command puts its output on a terminal unless told to: not through
// standard output, /dev/stdout or the terminal's own name.
TEST_F(QuarnCommandTest, TerminalOutputIsRefusedUnlessForced) {
  PseudoTerminal tty;
  if (!tty.ok()) GTEST_SKIP() << "no pseudo-terminal";
  const std::string container = sealedFile("c.q", "payload");
  const std::string k = dir_.path("k.key");
  const std::vector<std::vector<std::string>> commands = {
      {"seal", "--key-file", k, dir_.path("in.txt")},
      {"open", "--key-file", k, container},
      {"encrypt", "--mode", "ecb", "--key-file", k, container},
      {"decrypt", "--mode=cbc", "--iv", kIvHex, "--key-file", k, container},
      {"keygen"},
  };
  for (const auto& command : commands) {
    for (const std::string out : {"-", "/dev/stdout", tty.name.c_str()}) {
      SCOPED_TRACE(command[0] + " to " + out);
      std::vector<std::string> args = command;
      args.push_back(out);
      Launch onTerminal;
      onTerminal.out = tty.terminal;
      const Outcome refused = quarn(args, onTerminal);
      expectFailed(refused, 1);
      EXPECT_NE(refused.err.find("terminal"), std::string::npos);
      EXPECT_NE(refused.err.find("--force"), std::string::npos);
      EXPECT_EQ(drain(tty.controller), "");

      args.insert(args.begin() + 1, "--force");
      expectDone(quarn(args, onTerminal));
      EXPECT_NE(awaitSome(tty.controller), "");
    }
  }
  expectNoTemporaryFile(dir_.path());
}

TEST_F(QuarnCommandTest, FullDiskLeavesNoOutputAndNoTemporaryFile) {
  if (!mountTmpfs("small", false)) GTEST_SKIP() << "cannot mount a tmpfs";
  dir_.write("small/kept", "previous contents\n");
  dir_.write("big.bin", std::string(200 * 1024, 'x'));
  const std::string container =
      sealedFile("big.q", std::string(100 * 1024, 'y'));
  for (const auto& command :
       {std::vector<std::string>{"seal", dir_.path("big.bin")},
        std::vector<std::string>{"open", container}}) {
    SCOPED_TRACE(command[0]);
    for (const char* out : {"out", "kept"}) {
      const Outcome o = quarn({command[0], "--key-file", dir_.path("k.key"),
                               command[1], dir_.path("small/") + out});
      expectFailed(o, 1);
      EXPECT_NE(o.err.find("No space left"), std::string::npos) << o.err;
    }
    expectNoOutput(dir_.path("small/out"));
    EXPECT_EQ(readFile(dir_.path("small/kept")), "previous contents\n");
    for (const auto& e : fs::directory_iterator(dir_.path("small")))
      EXPECT_EQ(e.path().filename(), "kept") << "left behind: " << e.path();
  }
}

TEST_F(QuarnCommandTest, ReadOnlyDirectoryForOutput) {
  if (!mountTmpfs("ro", true)) GTEST_SKIP() << "cannot mount a tmpfs";
  const Outcome o = quarn({"seal", "--key-file", dir_.path("k.key"),
                           dir_.path("in.txt"), dir_.path("ro/out")});
  expectFailed(o, 1);
  EXPECT_NE(o.err.find("ro/out"), std::string::npos) << o.err;
  expectNoOutput(dir_.path("ro/out"));
}

}  // namespace
}  // namespace quarn_test::command
