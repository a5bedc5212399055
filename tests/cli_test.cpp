// SPDX-License-Identifier: BSD-2-Clause
// The quarn command: what it does with each kind of OUT, how it bounds its
// inputs, its options, and what it leaves when things go wrong. Each
// failure must print exactly one line "quarn: ..." on standard error, exit
// non-zero, write nothing on standard output and leave OUT and its
// directory as they were; an interrupted run leaves no temporary file.
//
// Device nodes are made in the test's own directory (as root; the cases
// are skipped otherwise), terminals are the test's own pseudo-terminals,
// and no test touches a system file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "compressor.h"
#include "support/pieces.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quarn_test::Bytes;
using quarn_test::readFile;
using quarn_test::runningAsRoot;
using quarn_test::TempDir;

const std::string kKeyHex = "a3c5e7f90b1d2f4152637485a6b7c8d9";
const std::string kOtherKeyHex = "0123456789abcdef0123456789abcdef";
const std::string kIvHex = "000102030405060708090a0b0c0d0e0f";

using quarn_test::kSanitized;

struct Outcome {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string out, err;
};

// How the command is started.
struct Launch {
  int in = -1;        // -1: an empty file
  int out = -1;       // -1: captured
  std::string cwd;    // "": the test's own working directory
  std::string shell;  // shell commands run first, e.g. "ulimit -f 8;"
};

std::string replaceAll(std::string s, const std::string& from,
                       const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

struct stat lstatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p << ": " << std::strerror(errno);
  return st;
}

// Everything about the entries of dir that a command could change, by
// name; small regular files with their contents, links with their targets.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::directory_iterator(dir)) {
    const struct stat st = lstatOf(e.path());
    std::ostringstream d;
    d << "inode " << st.st_ino << " mode " << std::oct << st.st_mode << std::dec
      << " owner " << st.st_uid << ":" << st.st_gid << " links " << st.st_nlink
      << " rdev " << st.st_rdev << " size " << st.st_size;
    if (S_ISREG(st.st_mode) && st.st_size < (1 << 20))
      d << " [" << readFile(e.path()) << "]";
    if (S_ISLNK(st.st_mode)) d << " -> " << fs::read_symlink(e.path());
    entries[e.path().filename()] = d.str();
  }
  return entries;
}

class QuarnCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeKey("k.key", kKeyHex);
    writeKey("other.key", kOtherKeyHex);
    dir_.write("in.txt", "hello, quarn\n");
    fs::create_directory(dir_.path("adir"));
    io_.write("empty", "");
    previousSigpipe_ = signal(SIGPIPE, SIG_IGN);
    previousUmask_ = umask(022);
    // Signals that dump core end the command in some cases here.
    getrlimit(RLIMIT_CORE, &previousCore_);
    struct rlimit noCore = previousCore_;
    noCore.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &noCore);
  }
  void TearDown() override {
    setrlimit(RLIMIT_CORE, &previousCore_);
    umask(previousUmask_);
    signal(SIGPIPE, previousSigpipe_);
    for (const auto& m : mounts_) umount2(m.c_str(), MNT_DETACH);
  }

  pid_t spawn(const std::vector<std::string>& args, const Launch& how = {},
              const std::vector<std::string>& env = {}) {
    const int empty = open(io_.path("empty").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = how.out >= 0 ? how.out : openCapture("stdout");
    const int err = openCapture("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, how.in >= 0 ? how.in : empty, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    if (!how.cwd.empty())
      posix_spawn_file_actions_addchdir_np(&actions, how.cwd.c_str());
    // The command starts with default signal handling, whatever the test
    // process has set.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argStore = {QUARN_TOOL_PATH};
    if (!how.shell.empty())
      argStore = {"/bin/sh", "-c", how.shell + " exec \"$0\" \"$@\"",
                  QUARN_TOOL_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    // `env` adds to the test's environment and overrides it.
    const auto replaced = [&env](const std::string& entry) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      if (name == "QUARN_KEY_FILE=") return true;
      for (const std::string& e : env)
        if (e.compare(0, name.size(), name) == 0) return true;
      return false;
    };
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) envStore.push_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(empty);
    if (how.out < 0) close(out);
    close(err);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    return pid;
  }

  Outcome wait(pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    Outcome o;
    if (WIFEXITED(status)) o.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) o.signal = WTERMSIG(status);
    o.out = readFile(io_.path("stdout"));
    o.err = readFile(io_.path("stderr"));
    return o;
  }

  Outcome quarn(const std::vector<std::string>& args, const Launch& how = {},
                const std::vector<std::string>& env = {}) {
    return wait(spawn(args, how, env));
  }

  // A key file of mode 0600 in the test's directory.
  void writeKey(const std::string& name, const std::string& hex) {
    dir_.write(name, hex + "\n");
    fs::permissions(dir_.path(name),
                    fs::perms::owner_read | fs::perms::owner_write);
  }

  // A tmpfs of 64 KiB at dir/name, read-only if asked; false when this
  // process may not mount.
  bool mountTmpfs(const std::string& name, bool readOnly) {
    const fs::path at = dir_.path(name);
    fs::create_directory(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0,
              "size=64k") != 0)
      return false;
    mounts_.push_back(at);
    return true;
  }

  // A sealed container of `text` under the test key.
  std::string sealedFile(const std::string& name, const std::string& text) {
    dir_.write(name + ".plain", text);
    const Outcome o = quarn({"seal", "--key-file", dir_.path("k.key"),
                             dir_.path(name + ".plain"), dir_.path(name)});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    return dir_.path(name);
  }

  // A sparse file of n bytes that reads as zeros.
  std::string sparseFile(const std::string& name, uint64_t n) {
    dir_.write(name, "");
    fs::resize_file(dir_.path(name), n);
    return dir_.path(name);
  }

  TempDir dir_;
  TempDir io_;  // the command's standard streams, outside dir_

 private:
  int openCapture(const char* name) {
    return open(io_.path(name).c_str(),
                O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }

  std::vector<fs::path> mounts_;
  sighandler_t previousSigpipe_ = SIG_DFL;
  mode_t previousUmask_ = 022;
  struct rlimit previousCore_ {};
};

// Exactly one line on standard error, the command's name in front.
void expectOneErrorLine(const Outcome& o) {
  EXPECT_EQ(o.err.rfind("quarn: ", 0), 0u) << o.err;
  EXPECT_GT(o.err.size(), std::strlen("quarn: \n")) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(o.err.back(), '\n') << o.err;
}

// No temporary file in dir.
void expectNoTemporaryFile(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    EXPECT_EQ(e.path().filename().string().find(".quarn-"), std::string::npos)
        << "left behind: " << e.path();
}

// Neither OUT nor a temporary file beside it.
void expectNoOutput(const fs::path& out) {
  EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << out;
  expectNoTemporaryFile(out.parent_path());
}

void expectFailed(const Outcome& o, int exitCode) {
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exitCode, exitCode);
  EXPECT_EQ(o.out, "");
  expectOneErrorLine(o);
}

void expectDone(const Outcome& o) {
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

// Fails the test and kills the command when it is still running after
// `limit`, so a command that waits forever fails instead of blocking. The
// command is left to be reaped.
void expectEndsWithin(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT), 0);
    if (info.si_pid == pid) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "still running after " << limit.count() << " s";
      kill(pid, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Everything that can be read from fd without waiting.
std::string drain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<size_t>(n));
  fcntl(fd, F_SETFL, flags);
  return bytes;
}

// What arrives on fd within a few seconds; "" when nothing does.
std::string awaitSome(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, 5000) != 1) return "";
  return drain(fd);
}

// A pseudo-terminal of the test's own; `terminal` is the side a program
// writes to.
struct PseudoTerminal {
  PseudoTerminal() {
    controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || grantpt(controller) != 0 || unlockpt(controller) != 0)
      return;
    name = ptsname(controller);
    terminal = open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  ~PseudoTerminal() {
    if (terminal >= 0) close(terminal);
    if (controller >= 0) close(controller);
  }
  bool ok() const { return terminal >= 0; }

  int controller = -1;
  int terminal = -1;
  std::string name;
};

TEST_F(QuarnCommandTest, FailuresPrintOneLineAndWriteNothing) {
  const std::string container =
      sealedFile("c.q", "a payload of 29 bytes, yes!!\n");
  const std::string bytes = readFile(container);  // 192 bytes
  dir_.write("cut159.q", bytes.substr(0, 159));
  dir_.write("cut144.q", bytes.substr(0, 144));
  dir_.write("cut176.q", bytes.substr(0, 176));  // length field too big
  dir_.write("empty.q", "");
  writeKey("bad.key", "not a key");
  writeKey("long.key", kKeyHex + std::string(1024 - kKeyHex.size(), ' '));
  sparseFile("huge.key", UINT64_C(10) << 30);
  dir_.write("odd.bin", "fifteen bytes..");
  ASSERT_EQ(mkfifo(dir_.path("fifo.key").c_str(), 0600), 0)
      << std::strerror(errno);
  fs::create_directory_symlink("adir", dir_.path("dirlink"));
  fs::create_symlink("loop2", dir_.path("loop1"));
  fs::create_symlink("loop1", dir_.path("loop2"));

  const struct {
    const char* what;
    int exitCode;
    const char* mentions;  // a part of the message
    std::vector<std::string> args;
  } cases[] = {
      {"seal: missing input",
       1,
       "nothing",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/nothing", "{dir}/out"}},
      {"open: missing input",
       1,
       "nothing",
       {"open", "--key-file", "{dir}/k.key", "{dir}/nothing", "{dir}/out"}},
      {"seal: directory as input",
       1,
       "directory",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/adir", "{dir}/out"}},
      {"open: directory as input",
       1,
       "directory",
       {"open", "--key-file", "{dir}/k.key", "{dir}/adir", "{dir}/out"}},
      {"seal: output under a missing directory",
       1,
       "none/out",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/none/out"}},
      {"seal: output in /proc",
       1,
       "/proc/quarn-test-out",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt",
        "/proc/quarn-test-out"}},
      {"seal: output is a directory",
       1,
       "adir",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/adir"}},
      {"seal: output is a link to a directory",
       1,
       "Is a directory",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/dirlink"}},
      {"seal: output is a loop of links",
       1,
       "symbolic links",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/loop1"}},
      {"seal: output names a closed descriptor",
       1,
       "/dev/fd/987",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt", "/dev/fd/987"}},
      {"open: 159 bytes",
       1,
       "cut159.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/cut159.q", "{dir}/out"}},
      {"open: 144 bytes",
       1,
       "cut144.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/cut144.q", "{dir}/out"}},
      {"open: cut by one block",
       1,
       "cut176.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/cut176.q", "{dir}/out"}},
      {"open: empty file",
       1,
       "empty.q",
       {"open", "--key-file", "{dir}/k.key", "{dir}/empty.q", "{dir}/out"}},
      {"open: not a container",
       1,
       "in.txt",
       {"open", "--key-file", "{dir}/k.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: other key",
       1,
       "another key",
       {"open", "--key-file", "{dir}/other.key", "{dir}/c.q", "{dir}/out"}},
      {"seal: no key", 1, "key", {"seal", "{dir}/in.txt", "{dir}/out"}},
      {"seal: missing key file",
       1,
       "none.key",
       {"seal", "--key-file", "{dir}/none.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: unusable key file",
       1,
       "bad.key",
       {"open", "--key-file", "{dir}/bad.key", "{dir}/c.q", "{dir}/out"}},
      {"seal: key file is a directory",
       1,
       "adir",
       {"seal", "--key-file", "{dir}/adir", "{dir}/in.txt", "{dir}/out"}},
      {"seal: key file of 1025 bytes",
       1,
       "long.key is too large",
       {"seal", "--key-file", "{dir}/long.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: sparse key file of 10 GiB",
       1,
       "huge.key is too large",
       {"open", "--key-file", "{dir}/huge.key", "{dir}/c.q", "{dir}/out"}},
      {"encrypt: no mode",
       2,
       "--mode is required",
       {"encrypt", "--key-file", "{dir}/k.key", "{dir}/c.q", "{dir}/out"}},
      {"decrypt: no mode",
       2,
       "--mode is required",
       {"decrypt", "--key-file", "{dir}/k.key", "{dir}/c.q", "{dir}/out"}},
      {"seal: key file is a FIFO",
       1,
       "fifo.key is not a regular file",
       {"seal", "--key-file", "{dir}/fifo.key", "{dir}/in.txt", "{dir}/out"}},
      {"open: key file is a FIFO",
       1,
       "fifo.key is not a regular file",
       {"open", "--key-file", "{dir}/fifo.key", "{dir}/c.q", "{dir}/out"}},
      {"encrypt: partial block",
       1,
       "16",
       {"encrypt", "--mode", "ecb", "--key-file", "{dir}/k.key",
        "{dir}/odd.bin", "{dir}/out"}},
      {"encrypt: 128-bit key for 256 bits",
       1,
       "64",
       {"encrypt", "--mode", "ecb", "--bits", "256", "--key-file",
        "{dir}/k.key", "{dir}/in.txt", "{dir}/out"}},
      {"decrypt: cbc without iv",
       2,
       "--iv",
       {"decrypt", "--mode", "cbc", "--key-file", "{dir}/k.key", "{dir}/c.q",
        "{dir}/out"}},
      {"decrypt: iv not hex",
       2,
       "--iv",
       {"decrypt", "--mode", "cfb", "--iv", "xyz", "--key-file", "{dir}/k.key",
        "{dir}/c.q", "{dir}/out"}},
      {"encrypt: bad bits",
       2,
       "--bits",
       {"encrypt", "--mode", "ecb", "--bits", "512", "--key-file",
        "{dir}/k.key", "{dir}/c.q", "{dir}/out"}},
      {"encrypt: bad mode",
       2,
       "--mode",
       {"encrypt", "--mode", "ofb", "--key-file", "{dir}/k.key", "{dir}/c.q",
        "{dir}/out"}},
      {"no command", 2, "command", {}},
      {"unknown command",
       2,
       "frobnicate",
       {"frobnicate", "{dir}/in.txt", "{dir}/out"}},
      {"unknown option",
       2,
       "--bogus",
       {"seal", "--bogus", "{dir}/in.txt", "{dir}/out"}},
      {"option without value",
       2,
       "--key-file",
       {"seal", "{dir}/in.txt", "{dir}/out", "--key-file"}},
      {"too few arguments",
       2,
       "seal",
       {"seal", "--key-file", "{dir}/k.key", "{dir}/in.txt"}},
      {"too many arguments",
       2,
       "open",
       {"open", "--key-file", "{dir}/k.key", "{dir}/c.q", "{dir}/out",
        "{dir}/more"}},
      {"keygen: file exists", 1, "k.key", {"keygen", "{dir}/k.key"}},
      {"keygen: missing directory",
       1,
       "new.key",
       {"keygen", "{dir}/none/new.key"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (const auto& a : c.args)
      args.push_back(replaceAll(a, "{dir}", dir_.path()));
    const pid_t pid = spawn(args);
    expectEndsWithin(pid, std::chrono::seconds(30));
    const Outcome o = wait(pid);
    expectFailed(o, c.exitCode);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    expectNoOutput(dir_.path("out"));
    expectNoTemporaryFile(dir_.path());
  }
  EXPECT_EQ(readFile(dir_.path("k.key")), kKeyHex + "\n");
  EXPECT_TRUE(fs::is_directory(dir_.path("adir")));
  EXPECT_TRUE(fs::is_empty(dir_.path("adir")));
}

TEST_F(QuarnCommandTest, FailedRunKeepsAnExistingOutput) {
  dir_.write("out", "previous contents\n");
  expectFailed(quarn({"open", "--key-file", dir_.path("k.key"),
                      dir_.path("in.txt"), dir_.path("out")}),
               1);
  EXPECT_EQ(readFile(dir_.path("out")), "previous contents\n");
}

// Every refusal, whatever its reason, happens before OUT or its directory
// is touched: the entries, their inodes, modes, owners and contents stay.
TEST_F(QuarnCommandTest, RefusalsLeaveOutputAndDirectoryAsTheyWere) {
  const std::string container = sealedFile("c.q", "some payload");
  fs::remove(dir_.path("c.q.plain"));
  dir_.write("out", "previous contents\n");
  fs::permissions(dir_.path("out"), fs::perms(0640));
  fs::create_symlink("out", dir_.path("link"));
  fs::create_hard_link(dir_.path("out"), dir_.path("hard"));
  dir_.write("odd.bin", "fifteen bytes..");
  writeKey("bad.key", "not a key");
  sparseFile("huge.bin", UINT64_C(5) << 30);
  sparseFile("huge-odd.bin", (UINT64_C(5) << 30) + 1);
  const std::string k = dir_.path("k.key");
  const std::vector<std::vector<std::string>> refusals = {
      {"seal", "--iv", kIvHex, "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"seal", "--bits", "128", "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"open", "--mode", "ecb", "--key-file", k, container, dir_.path("out")},
      {"keygen", "--key-file", k, dir_.path("out")},
      {"seal", "--force=yes", "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"seal", "--key-file", k, dir_.path("huge.bin"), dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--key-file", k, dir_.path("huge-odd.bin"),
       dir_.path("out")},
      {"open", "--key-file", k, dir_.path("huge.bin"), dir_.path("link")},
      {"open", "--key-file", k, dir_.path("in.txt"), dir_.path("out")},
      {"open", "--key-file", dir_.path("other.key"), container,
       dir_.path("link")},
      {"open", "--key-file", dir_.path("bad.key"), container, dir_.path("out")},
      {"seal", "--key-file", k, dir_.path("nothing"), dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--key-file", k, dir_.path("odd.bin"),
       dir_.path("hard")},
      {"keygen", dir_.path("out")},
      {"keygen", dir_.path("link")},
      {"keygen", "--force", dir_.path("hard")},
  };
  const auto before = snapshot(dir_.path());
  for (const auto& args : refusals) {
    SCOPED_TRACE(args[0] + " " + args[1] + " ... " + args.back());
    const Outcome o = quarn(args);
    EXPECT_NE(o.exitCode, 0);
    EXPECT_EQ(o.out, "");
    expectOneErrorLine(o);
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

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

// A regular IN tells its length up front, and the container's head holds
// it; an IN that shrinks or grows while it is read no longer matches that
// head, and the seal fails with a message that says so. The command is held
// on a full pipe after its first pieces while the file changes: its first
// bytes out show that it has taken IN's size.
TEST_F(QuarnCommandTest, InputThatChangesSizeWhileSealedFails) {
  constexpr off_t kSize = off_t{64} << 20;
  for (const off_t changed : {kSize / 2, 2 * kSize}) {
    SCOPED_TRACE(changed);
    const std::string in = dir_.write("in", "");
    ASSERT_EQ(truncate(in.c_str(), kSize), 0);
    int output[2];
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    Launch how;
    how.out = output[1];
    const pid_t pid =
        spawn({"seal", "--key-file", dir_.path("k.key"), in, "-"}, how);
    close(output[1]);
    pollfd sealing{output[0], POLLIN, 0};
    ASSERT_EQ(poll(&sealing, 1, 60000), 1) << "the command wrote nothing";
    ASSERT_EQ(truncate(in.c_str(), changed), 0);
    std::thread reader([fd = output[0]] {
      char buf[65536];
      while (read(fd, buf, sizeof buf) > 0) {
      }
      close(fd);
    });
    const Outcome o = wait(pid);
    reader.join();
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_NE(o.err.find("changed size while it was read"), std::string::npos)
        << o.err;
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

// A regular input over a command's limit is refused from its size: under
// an address-space limit far below the input's size the command still
// gives the size as the reason, so it neither read nor made room for it.
TEST_F(QuarnCommandTest, OversizedRegularInputIsRefusedBeforeItIsRead) {
  dir_.write("out", "previous contents\n");
  const struct {
    std::vector<std::string> command;
    uint64_t size;
    const char* mentions;
  } cases[] = {
      {{"seal"}, UINT64_C(4294967133), "too large to seal"},
      {{"seal"}, UINT64_C(5) << 30, "too large to seal"},
      {{"open"}, UINT64_C(1) << 32, "longer than the largest container"},
      {{"open"},
       (UINT64_C(1) << 32) + 160,
       "longer than the largest container"},
      {{"encrypt", "--mode=cbc", "--iv=" + kIvHex},
       (UINT64_C(5) << 30) + 1,
       "not a whole number"},
      {{"decrypt", "--mode=ecb"},
       (UINT64_C(1) << 32) - 15,
       "not a whole number"},
  };
  Launch limited;
  if (!kSanitized) limited.shell = "ulimit -v 262144;";  // 256 MiB
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + std::to_string(c.size));
    const std::string in = sparseFile("big.in", c.size);
    std::vector<std::string> args = c.command;
    args.insert(args.end(),
                {"--key-file", dir_.path("k.key"), in, dir_.path("out")});
    const Outcome o = quarn(args, limited);
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    EXPECT_EQ(readFile(dir_.path("out")), "previous contents\n");
    fs::remove(in);
  }
}

// A signal while the command waits for more input: it ends by that signal
// and leaves no output, and an existing output keeps its contents.
TEST_F(QuarnCommandTest, SignalWhileReadingLeavesNoOutput) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    for (const bool existing : {false, true}) {
      if (existing) dir_.write("out", "previous contents\n");
      int pipeFds[2];
      ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
      Launch fromPipe;
      fromPipe.in = pipeFds[0];
      const pid_t pid = spawn(
          {"seal", "--key-file", dir_.path("k.key"), "-", dir_.path("out")},
          fromPipe);
      close(pipeFds[0]);
      // Once the command has taken the first byte it is in its read loop.
      ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
      for (int waiting = 1; waiting > 0;)
        ASSERT_EQ(ioctl(pipeFds[1], FIONREAD, &waiting), 0);
      ASSERT_EQ(kill(pid, sig), 0);
      const Outcome o = wait(pid);
      close(pipeFds[1]);
      EXPECT_EQ(o.signal, sig);
      EXPECT_EQ(o.out, "");
      if (existing) {
        EXPECT_EQ(readFile(dir_.path("out")), "previous contents\n");
        fs::remove(dir_.path("out"));
      }
      expectNoOutput(dir_.path("out"));
    }
  }
}

// The signals that end the command by default and that it catches to
// remove a named temporary file.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGINT,  SIGTERM, SIGHUP,  SIGPIPE, SIGQUIT,
                              SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                              SIGPROF, SIGXCPU, SIGSYS,  SIGRTMIN};
  // A sanitizer's runtime handles SIGSEGV itself, and the command leaves
  // handlers it finds in place.
  if (!kSanitized) signals.push_back(SIGSEGV);
  return signals;
}

// Environment entries that make every O_TMPFILE open in the command fail,
// as on a file system without unnamed files, so that it makes its
// temporary output a named file from the start.
std::vector<std::string> withoutUnnamedFiles() {
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  // A sanitizer's runtime wants to be the first library loaded; the
  // preloaded one comes before it.
  if (const char* options = getenv("ASAN_OPTIONS"))
    asan += std::string(":") + options;
  return {std::string("LD_PRELOAD=") + QUARN_NO_TMPFILE_PRELOAD, asan};
}

// Whether dir's file system makes unnamed files.
bool makesUnnamedFiles(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Waits for an event of the watch on a file whose name starts with one of
// `prefixes` and returns the name; "" when none comes within a minute.
std::string awaitEventOn(int watch, const std::vector<std::string>& prefixes) {
  alignas(inotify_event) char events[4096];
  for (;;) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 60000) != 1) return "";
    const ssize_t n = read(watch, events, sizeof events);
    if (n <= 0) return "";
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      for (const std::string& prefix : prefixes)
        if (e->len && std::strncmp(e->name, prefix.c_str(), prefix.size()) == 0)
          return e->name;
      at += sizeof(inotify_event) + e->len;
    }
  }
}

// Writes all n bytes into the pipe fd as its reader takes them, and leaves
// it open; false when the reader has gone or takes nothing for a minute.
bool feedPipe(int fd, const char* data, size_t n) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  size_t at = 0;
  while (at < n) {
    const ssize_t put = write(fd, data + at, n - at);
    if (put > 0) {
      at += static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) break;
    pollfd room{fd, POLLOUT, 0};
    if (poll(&room, 1, 60000) != 1 || (room.revents & POLLERR)) break;
  }
  fcntl(fd, F_SETFL, flags);
  return at == n;
}

// The command's temporary output file, caught while it is written: the
// command opens a container into OUT, an existing file, reading it from a
// pipe that the test feeds. The test gives it the first pieces and keeps
// the pipe open, so that however fast the CPU, the command has made its
// temporary file and waits for the rest when the signal comes.
class TemporaryOutputTest : public QuarnCommandTest {
 protected:
  // Two of the four pieces are fed: the command has opened the first and
  // handed its payload to the temporary file.
  static constexpr size_t kPayloadBytes = 4 * kPieceBytes;
  static constexpr size_t kFedBytes = 2 * kPieceBytes;
  const std::string kOldContents = "previous contents\n";

  void SetUp() override {
    QuarnCommandTest::SetUp();
    container_ = readFile(sealedFile("big.q", std::string(kPayloadBytes, 'z')));
    fs::remove(dir_.path("big.q"));
    fs::remove(dir_.path("big.q.plain"));
    dir_.write("out", kOldContents);
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (input_ >= 0) close(input_);
    QuarnCommandTest::TearDown();
  }

  // Starts the open, feeds it the first pieces and returns the name of
  // its temporary file in dir_ once the file is made: created as
  // .quarn-XXXXXX, or opened unnamed under the name the kernel gives such
  // a file, "#" and its inode number. The command then waits for more.
  std::string startAndHold(const std::vector<std::string>& env) {
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(
        inotify_add_watch(watch, dir_.path().c_str(), IN_CREATE | IN_OPEN), 0);
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Launch fromPipe;
    fromPipe.in = fds[0];
    pid_ =
        spawn({"open", "--key-file", dir_.path("k.key"), "-", dir_.path("out")},
              fromPipe, env);
    close(fds[0]);
    input_ = fds[1];
    EXPECT_TRUE(feedPipe(input_, container_.data(), kFedBytes))
        << "the command stopped reading";
    const std::string temp = awaitEventOn(watch, {".quarn-", "#"});
    close(watch);
    EXPECT_NE(temp, "") << "no temporary file appeared";
    return temp;
  }

  // Whether the held command has `file` open, a file that no longer has
  // that name (or never had).
  bool holdsUnlinked(const fs::path& file) const {
    const fs::path target = fs::canonical(file.parent_path()) /
                            (file.filename().string() + " (deleted)");
    std::error_code ec;
    for (const auto& fd :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec))
      if (fs::read_symlink(fd.path(), ec) == target) return true;
    return false;
  }

  // Ends the held command by sig and waits for it.
  Outcome endBy(int sig) {
    EXPECT_EQ(kill(pid_, sig), 0);
    expectEndsWithin(pid_, std::chrono::seconds(60));
    const Outcome o = wait(pid_);
    pid_ = -1;
    close(input_);
    input_ = -1;
    return o;
  }

 private:
  std::string container_;
  pid_t pid_ = -1;  // the held command
  int input_ = -1;  // the end of its input that the test writes
};

// Where the file system makes no unnamed files, the temporary file is
// .quarn-XXXXXX from the start, mode 0600 while incomplete. A signal that
// ends the command while it writes removes it and OUT keeps its old
// contents; only SIGKILL, which cannot be caught, leaves it behind.
TEST_F(TemporaryOutputTest, NamedFileIsRemovedOnEveryEndingSignalButSigkill) {
  std::vector<int> signals = endingSignals();
  signals.push_back(SIGKILL);
  for (const int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    dir_.write("out", kOldContents);
    const std::string temp = startAndHold(withoutUnnamedFiles());
    ASSERT_EQ(temp.rfind(".quarn-", 0), 0u) << temp;
    ASSERT_TRUE(fs::exists(dir_.path(temp))) << temp;
    EXPECT_EQ(modeOf(dir_.path(temp)), 0600u) << "incomplete, yet not private";
    const Outcome o = endBy(sig);
    EXPECT_EQ(o.signal, sig);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(readFile(dir_.path("out")), kOldContents);
    if (sig == SIGKILL) {
      EXPECT_TRUE(fs::exists(dir_.path(temp)));
      fs::remove(dir_.path(temp));
    }
    expectNoTemporaryFile(dir_.path());
  }
}

// The temporary output is an unnamed file while it is written: any signal
// that ends the command then, SIGKILL (which the out-of-memory killer
// sends) included, leaves OUT's directory exactly as it was.
TEST_F(TemporaryOutputTest, UnnamedFileLeavesNothingOnAnySignal) {
  if (!makesUnnamedFiles(dir_.path()))
    GTEST_SKIP() << "the test directory's file system makes no unnamed files";
  const auto before = snapshot(dir_.path());
  std::vector<int> signals = endingSignals();
  signals.push_back(SIGKILL);
  for (const int sig : signals) {
    SCOPED_TRACE(strsignal(sig));
    const std::string temp = startAndHold({});
    ASSERT_EQ(temp.rfind("#", 0), 0u) << temp;
    // Being written, yet not named: nothing in the directory has changed.
    EXPECT_TRUE(holdsUnlinked(dir_.path(temp))) << temp;
    EXPECT_EQ(snapshot(dir_.path()), before);
    const Outcome o = endBy(sig);
    EXPECT_EQ(o.signal, sig);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

// Writing past the file-size limit raises SIGXFSZ in the command itself.
TEST_F(QuarnCommandTest, FileSizeLimitRemovesTheTemporaryFile) {
  const std::string container = sealedFile("c.q", std::string(1 << 20, 'p'));
  dir_.write("out", "previous contents\n");
  Launch limited;
  limited.shell = "ulimit -f 64;";
  const Outcome o = quarn(
      {"open", "--key-file", dir_.path("k.key"), container, dir_.path("out")},
      limited);
  EXPECT_EQ(o.signal, SIGXFSZ);
  EXPECT_EQ(readFile(dir_.path("out")), "previous contents\n");
  expectNoTemporaryFile(dir_.path());
}

// A write to a pipe that nobody reads any more ends each streaming command
// by SIGPIPE, as the shell's pipelines expect, whichever thread writes.
TEST_F(QuarnCommandTest, ClosedPipeEndsEachStreamingCommandBySigpipe) {
  const std::string plain(1 << 20, 'p');
  const std::string container = sealedFile("c.q", plain);
  const std::string key = dir_.path("k.key");
  const std::string blocks = dir_.path("c.q.plain");
  const std::vector<std::vector<std::string>> commands = {
      {"seal", "--key-file", key, blocks, "-"},
      {"open", "--key-file", key, container, "-"},
      {"encrypt", "--mode", "cbc", "--iv", kIvHex, "--key-file", key, blocks,
       "-"},
      {"decrypt", "--mode", "cfb", "--iv", kIvHex, "--key-file", key, blocks,
       "-"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    close(pipeFds[0]);
    Launch into;
    into.out = pipeFds[1];
    const Outcome o = quarn(args, into);
    close(pipeFds[1]);
    EXPECT_EQ(o.signal, SIGPIPE) << "exit " << o.exitCode << ": " << o.err;
  }
}

// A signal the caller set to be ignored (as nohup does with SIGHUP) stays
// ignored: the command goes on and finishes its work.
TEST_F(QuarnCommandTest, IgnoredSignalsStayIgnored) {
  for (const int sig : {SIGHUP, SIGINT, SIGTERM, SIGUSR1, SIGPIPE}) {
    SCOPED_TRACE(strsignal(sig));
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    Launch ignoring;
    ignoring.in = pipeFds[0];
    ignoring.shell = "trap '' " + std::to_string(sig) + ";";
    const pid_t pid =
        spawn({"seal", "--key-file", dir_.path("k.key"), "-", dir_.path("out")},
              ignoring);
    close(pipeFds[0]);
    ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
    for (int waiting = 1; waiting > 0;)
      ASSERT_EQ(ioctl(pipeFds[1], FIONREAD, &waiting), 0);
    ASSERT_EQ(kill(pid, sig), 0);
    ASSERT_EQ(write(pipeFds[1], "yz", 2), 2);
    close(pipeFds[1]);
    expectDone(wait(pid));
    const Outcome opened = quarn(
        {"open", "--key-file", dir_.path("k.key"), dir_.path("out"), "-"});
    expectDone(opened);
    EXPECT_EQ(opened.out, "xyz");
    fs::remove(dir_.path("out"));
  }
}

// Each option form gives the same bytes as the plain one.
TEST_F(QuarnCommandTest, OptionsTakeTheUsualForms) {
  dir_.write("blocks", std::string(64, 'b'));
  dir_.write("-blocks", std::string(64, 'b'));
  const std::string k = dir_.path("k.key");
  const auto produced = [&](std::vector<std::string> args, Launch how = {}) {
    const Outcome o = quarn(args, how);
    expectDone(o);
    return o.out;
  };
  const std::string plain =
      produced({"encrypt", "--mode", "cbc", "--iv", kIvHex, "--bits", "128",
                "--key-file", k, dir_.path("blocks"), "-"});
  ASSERT_EQ(plain.size(), 64u);
  Launch inDir;
  inDir.cwd = dir_.path();
  const struct {
    const char* what;
    std::vector<std::string> args;
  } forms[] = {
      {"--option=value",
       {"encrypt", "--mode=cbc", "--iv=" + kIvHex, "--bits=128",
        "--key-file=" + k, dir_.path("blocks"), "-"}},
      {"abbreviated names",
       {"encrypt", "--mo", "cbc", "--i", kIvHex, "--b=128", "--key", k,
        dir_.path("blocks"), "-"}},
      {"options after the operands",
       {"encrypt", dir_.path("blocks"), "-", "--mode", "cbc", "--iv", kIvHex,
        "--key-file", k}},
      {"'--' before an operand that starts with '-'",
       {"encrypt", "--mode", "cbc", "--iv", kIvHex, "--key-file", k, "--",
        "-blocks", "-"}},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.what);
    EXPECT_EQ(produced(form.args, inDir), plain);
  }
}

TEST_F(QuarnCommandTest, EachCommandHasItsOwnHelp) {
  const Outcome overview = quarn({"--help"});
  expectDone(overview);
  for (const char* command :
       {"keygen", "seal", "open", "encrypt", "decrypt", "sha256"}) {
    SCOPED_TRACE(command);
    const Outcome help = quarn({command, "--help"});
    expectDone(help);
    EXPECT_EQ(help.out.rfind(std::string("usage: quarn ") + command, 0), 0u)
        << help.out;
    EXPECT_NE(help.out, overview.out);
    EXPECT_EQ(quarn({command, "-h"}).out, help.out);
    EXPECT_EQ(quarn({"help", command}).out, help.out);
    EXPECT_EQ(quarn({command, "operand", "--help"}).out, help.out);
  }
  // After "--", --help is an operand.
  Launch inDir;
  inDir.cwd = dir_.path();
  const Outcome operand = quarn(
      {"seal", "--key-file", dir_.path("k.key"), "--", "--help", "-"}, inDir);
  expectFailed(operand, 1);
  EXPECT_NE(operand.err.find("--help"), std::string::npos) << operand.err;
}

TEST_F(QuarnCommandTest, OptionsACommandDoesNotTakeAreUsageErrors) {
  const std::string k = dir_.path("k.key");
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"seal", "--iv", kIvHex, "--key-file", k, dir_.path("in.txt"), "-"},
       "--iv"},
      {{"seal", "--bits", "128", "--key-file", k, dir_.path("in.txt"), "-"},
       "--bits"},
      {{"seal", "--mode=ecb", "--key-file", k, dir_.path("in.txt"), "-"},
       "--mode=ecb"},
      {{"open", "--iv", kIvHex, "--key-file", k, dir_.path("in.txt"), "-"},
       "--iv"},
      {{"keygen", "--key-file", k, dir_.path("new.key")}, "--key-file"},
      {{"keygen", "--mode", "cbc", dir_.path("new.key")}, "--mode"},
      {{"sha256", "--key-file", k}, "--key-file"},
      {{"encrypt", "-x", "--key-file", k, dir_.path("in.txt"), "-"}, "'x'"},
      {{"encrypt", "--force=yes", "--key-file", k, dir_.path("in.txt"), "-"},
       "--force"},
      {{"encrypt", "--key-file"}, "--key-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Outcome o = quarn(c.args);
    expectFailed(o, 2);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("quarn " + c.args[0] + " --help"), std::string::npos)
        << o.err;
  }
  expectNoOutput(dir_.path("new.key"));
}

TEST_F(QuarnCommandTest, VersionNamesTheProjectVersion) {
  const Outcome o = quarn({"--version"});
  expectDone(o);
  EXPECT_EQ(o.out.substr(0, o.out.find('\n') + 1),
            std::string("quarn ") + QUARN_VERSION_STRING + "\n");
}

TEST_F(QuarnCommandTest, KeygenDashWritesTheKeyToStandardOutput) {
  const Outcome o = quarn({"keygen", "-"});
  expectDone(o);
  ASSERT_EQ(o.out.size(), 33u) << o.out;
  EXPECT_EQ(o.out.find_first_not_of("0123456789abcdef"), 32u);
  EXPECT_EQ(o.out.back(), '\n');
  EXPECT_FALSE(fs::exists(dir_.path("-")));
  // The key works.
  writeKey("printed.key", o.out.substr(0, 32));
  expectDone(quarn({"seal", "--key-file", dir_.path("printed.key"),
                    dir_.path("in.txt"), dir_.path("sealed")}));
}

TEST_F(QuarnCommandTest, KeygenMakesAPrivateNewFile) {
  for (const mode_t mask : {022, 077}) {
    SCOPED_TRACE(mask);
    const std::string name = "new" + std::to_string(mask) + ".key";
    umask(mask);
    const Outcome o = quarn({"keygen", dir_.path(name)});
    umask(022);
    expectDone(o);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(modeOf(dir_.path(name)), 0600u);
    EXPECT_EQ(readFile(dir_.path(name)).size(), 33u);
  }
  fs::create_symlink("linked.key", dir_.path("dangling.key"));
  expectDone(quarn({"keygen", dir_.path("dangling.key")}));
  EXPECT_TRUE(fs::is_symlink(dir_.path("dangling.key")));
  EXPECT_EQ(readFile(dir_.path("linked.key")).size(), 33u);
  expectNoTemporaryFile(dir_.path());
}

// A key file that group or others may read still works, with one warning.
TEST_F(QuarnCommandTest, KeyFileOthersMayReadGetsOneWarning) {
  const struct {
    fs::perms mode;
    bool warned;
  } cases[] = {
      {fs::perms(0600), false}, {fs::perms(0400), false},
      {fs::perms(0640), true},  {fs::perms(0604), true},
      {fs::perms(0644), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fs::permissions(dir_.path("k.key"), c.mode);
    for (const bool fromEnvironment : {false, true}) {
      const Outcome o = fromEnvironment
                            ? quarn({"seal", dir_.path("in.txt"), "-"}, {},
                                    {"QUARN_KEY_FILE=" + dir_.path("k.key")})
                            : quarn({"seal", "--key-file", dir_.path("k.key"),
                                     dir_.path("in.txt"), "-"});
      EXPECT_EQ(o.exitCode, 0) << o.err;
      EXPECT_EQ(o.out.size(), 176u);
      if (!c.warned) {
        EXPECT_EQ(o.err, "");
        continue;
      }
      expectOneErrorLine(o);
      EXPECT_NE(o.err.find("warning"), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(dir_.path("k.key")), std::string::npos) << o.err;
    }
  }
}

// /dev/fd/N and /proc/self/fd/N name descriptor N only when N is written as
// the kernel's /proc writes it: plain decimal within int, no sign, no
// leading zero. Anything else is a usage error, so that no name the kernel
// would refuse is taken for another descriptor.
TEST_F(QuarnCommandTest, DescriptorNamesTakeOnlyPlainDecimalNumbers) {
  const std::string payload = "payload\n";
  const std::string container = sealedFile("c.q", payload);
  const auto open = [&](const std::string& out) {
    return quarn({"open", "--key-file", dir_.path("k.key"), container, out});
  };
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    for (const char* n : {"01", "00", "+1", "-1", " 1", "1 ", "0x1", "1/", "",
                          "2147483648", "4294967297", "99999999999999999999"}) {
      const std::string out = prefix + n;
      SCOPED_TRACE(out);
      for (const Outcome& o : {open(out), quarn({"keygen", out})}) {
        expectFailed(o, 2);
        EXPECT_NE(o.err.find("descriptor"), std::string::npos) << o.err;
      }
    }
    SCOPED_TRACE(prefix);
    const Outcome written = open(prefix + "1");
    expectDone(written);
    EXPECT_EQ(written.out, payload);
    const Outcome closed = open(prefix + "2147483647");
    expectFailed(closed, 1);
    EXPECT_NE(closed.err.find("Bad file descriptor"), std::string::npos)
        << closed.err;
  }
  expectNoTemporaryFile(dir_.path());
}

// A standard stream that was closed when the command started is named as
// closed, not taken for whatever file got its number; a closed standard
// error takes the warning away and nothing else.
TEST_F(QuarnCommandTest, ClosedStandardStreamsAreNamedAsClosed) {
  const std::string container = sealedFile("c.q", "payload");
  const std::string k = dir_.path("k.key");
  const struct {
    const char* closing;
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {"exec <&-;",
       {"seal", "--key-file", k, "-", dir_.path("out")},
       "cannot read standard input: it is closed"},
      {"exec <&-;",
       {"open", "--key-file", k, "-", dir_.path("out")},
       "cannot read standard input: it is closed"},
      {"exec >&-;",
       {"seal", "--key-file", k, dir_.path("in.txt"), "-"},
       "cannot write standard output: it is closed"},
      {"exec >&-;",
       {"open", "--key-file", k, container, "/dev/stdout"},
       "cannot write /dev/stdout: it is closed"},
      {"exec >&-;",
       {"keygen", "/dev/fd/1"},
       "cannot write /dev/fd/1: it is closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.closing) + " " + c.args[0]);
    Launch closing;
    closing.shell = c.closing;
    const Outcome o = quarn(c.args, closing);
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    expectNoOutput(dir_.path("out"));
  }
  fs::permissions(k, fs::perms(0644));
  Launch noErrors;
  noErrors.shell = "exec 2>&-;";
  const Outcome sealed =
      quarn({"seal", "--key-file", k, dir_.path("in.txt"), dir_.path("out")},
            noErrors);
  EXPECT_EQ(sealed.exitCode, 0);
  const Outcome opened =
      quarn({"open", "--key-file", k, dir_.path("out"), "-"});
  EXPECT_EQ(opened.out, readFile(dir_.path("in.txt")));
}

// Names in messages are quoted as `quarn sha256` quotes them, so that a
// newline or a byte outside the locale's encoding can neither split the
// one line nor garble it, whichever command and whichever name it is.
TEST_F(QuarnCommandTest, NamesInMessagesAreQuotedAsSha256QuotesThem) {
  const std::string odd = dir_.path("new\nline\xff");
  const Outcome digest = quarn({"sha256", odd});
  const std::string quoted =
      digest.err.substr(digest.err.find(": ") + 2,
                        digest.err.rfind(": ") - digest.err.find(": ") - 2);
  ASSERT_NE(quoted.find("$'\\n'"), std::string::npos) << digest.err;
  const std::string k = dir_.path("k.key");
  const std::string missingDir = dir_.path("none/new\nline\xff");
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"seal", "--key-file", k, odd, dir_.path("out")}, quoted},
      {{"open", "--key-file", k, odd, dir_.path("out")}, quoted},
      {{"encrypt", "--mode=ecb", "--key-file", k, odd, dir_.path("out")},
       quoted},
      {{"decrypt", "--mode=ecb", "--key-file", k, odd, dir_.path("out")},
       quoted},
      {{"seal", "--key-file", odd, dir_.path("in.txt"), dir_.path("out")},
       quoted},
      {{"seal", "--key-file", k, dir_.path("in.txt"), missingDir},
       "'" + dir_.path("none/new") + "'$'\\n''line'$'\\377'"},
      {{"keygen", missingDir},
       "'" + dir_.path("none/new") + "'$'\\n''line'$'\\377'"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args[0] + " " + args[args.size() - 2]);
    const Outcome o = quarn(args);
    expectFailed(o, 1);
    EXPECT_NE(o.err.find(expected), std::string::npos) << o.err;
  }
  expectNoOutput(dir_.path("out"));
}

// Keys of each length: keygen makes them, encrypt and decrypt take them
// with the same --bits, and a key file of another length is refused with
// the length it holds and the --bits that would take it.
TEST_F(QuarnCommandTest, KeygenMakesKeysOfEachLengthForTheCipher) {
  dir_.write("blocks", std::string(64, 'b'));
  for (const char* bits : {"128", "192", "256"}) {
    SCOPED_TRACE(bits);
    const std::string key = dir_.path(std::string("k") + bits + ".key");
    expectDone(quarn({"keygen", std::string("--bits=") + bits, key}));
    const std::string text = readFile(key);
    const size_t digits = std::stoul(bits) / 4;
    ASSERT_EQ(text.size(), digits + 1) << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), digits);
    EXPECT_EQ(modeOf(key), 0600u);
    const Outcome encrypted =
        quarn({"encrypt", "--mode=cbc", "--iv", kIvHex, "--bits", bits,
               "--key-file", key, dir_.path("blocks"), dir_.path("ct")});
    expectDone(encrypted);
    const Outcome decrypted =
        quarn({"decrypt", "--mode=cbc", "--iv", kIvHex, "--bits", bits,
               "--key-file", key, dir_.path("ct"), "-"});
    expectDone(decrypted);
    EXPECT_EQ(decrypted.out, std::string(64, 'b'));
    for (const char* wrong : {"128", "192", "256"}) {
      if (std::string(wrong) == bits) continue;
      const Outcome refused =
          quarn({"encrypt", "--mode=ecb", "--bits", wrong, "--key-file", key,
                 dir_.path("blocks"), "-"});
      expectFailed(refused, 1);
      EXPECT_NE(refused.err.find(std::string("holds a ") + bits + "-bit key"),
                std::string::npos)
          << refused.err;
      EXPECT_NE(refused.err.find(std::string("--bits ") + bits),
                std::string::npos)
          << refused.err;
    }
  }
  expectDone(quarn({"keygen", dir_.path("default.key")}));
  EXPECT_EQ(readFile(dir_.path("default.key")).size(), 33u);
  expectFailed(quarn({"keygen", "--bits=512", dir_.path("bad.key")}), 2);
  expectNoOutput(dir_.path("bad.key"));
}

// The command holds the key while it waits for its input. It makes itself
// non-dumpable first: a SIGQUIT then dumps no core, and the kernel gives
// the command's /proc files to root, so that no other process of the same
// user can read its memory. The command runs as an unprivileged user (the
// test's own, or nobody when the test is root), beside a shell under the
// same user that shows what a dumpable process gets.
TEST_F(QuarnCommandTest, WaitingCommandIsNotDumpable) {
  const uid_t user = runningAsRoot() ? 65534 : getuid();
  const gid_t group = runningAsRoot() ? 65534 : getgid();
  const std::string cores = dir_.path("cores");
  fs::create_directory(cores);
  ASSERT_EQ(chmod(cores.c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  ASSERT_EQ(chown(dir_.path("k.key").c_str(), user, group), 0);

  // Started by hand, to drop to `user` between fork and exec.
  const auto start = [&](std::vector<std::string> args, int in) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      struct rlimit core {};
      getrlimit(RLIMIT_CORE, &core);
      core.rlim_cur = core.rlim_max;
      setrlimit(RLIMIT_CORE, &core);
      if (chdir(cores.c_str()) != 0 || dup2(in, 0) != 0) _exit(126);
      if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(group) != 0 ||
                            setuid(user) != 0))
        _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return pid;
  };
  // Starts args reading from a pipe; returns once it waits for more.
  const auto startWaiting = [&](std::vector<std::string> args, int& input) {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = start(std::move(args), fds[0]);
    close(fds[0]);
    input = fds[1];
    EXPECT_EQ(write(input, "x", 1), 1);
    for (int waiting = 1; waiting > 0;)
      EXPECT_EQ(ioctl(input, FIONREAD, &waiting), 0);
    return pid;
  };
  const auto procOwner = [](pid_t pid) {
    struct stat st {};
    EXPECT_EQ(stat(("/proc/" + std::to_string(pid) + "/status").c_str(), &st),
              0);
    return st.st_uid;
  };
  // Ends pid by SIGQUIT; whether it dumped a core.
  const auto quitDumped = [](pid_t pid) {
    kill(pid, SIGQUIT);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT);
    return WCOREDUMP(status) != 0;
  };

  int shellInput = -1, commandInput = -1;
  const pid_t shell =
      startWaiting({"/bin/sh", "-c", "read line; read line"}, shellInput);
  const pid_t command = startWaiting(
      {QUARN_TOOL_PATH, "seal", "--key-file", dir_.path("k.key"), "-", "-"},
      commandInput);
  EXPECT_EQ(procOwner(shell), user);
  EXPECT_EQ(procOwner(command), 0u);

  const bool shellDumped = quitDumped(shell);
  EXPECT_FALSE(quitDumped(command));
  close(shellInput);
  close(commandInput);
  if (!shellDumped) GTEST_SKIP() << "this system dumps no cores";
  // A core file in the working directory, where the system puts one
  // there: the shell's only.
  size_t coreFiles = 0;
  for (const auto& e : fs::directory_iterator(cores)) {
    ++coreFiles;
    const std::string core = readFile(e.path());
    const Bytes raw = quarn_test::fromHex(kKeyHex);
    EXPECT_EQ(core.find(std::string(raw.begin(), raw.end())),
              std::string::npos);
  }
  EXPECT_LE(coreFiles, 1u);
}

// Neither help nor any message, on success or failure, may show key
// material: the key as hex in either case, half of it, or its raw bytes.
TEST_F(QuarnCommandTest, NoKeyMaterialInAnyOutput) {
  const std::string container = sealedFile("c.q", "some payload");
  writeKey("near.key", kKeyHex.substr(0, 31));
  writeKey("noisy.key", "key=" + kKeyHex);
  const std::string k = dir_.path("k.key");
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"-h"},
      {"help"},
      {"seal", "--help", "--key-file", k},
      {"seal", "--key-file", k, dir_.path("in.txt"), dir_.path("sealed")},
      {"open", "--key-file", k, container, dir_.path("opened")},
      {"open", "--key-file", k, dir_.path("in.txt"), dir_.path("out")},
      {"open", "--key-file", dir_.path("other.key"), container,
       dir_.path("out")},
      {"open", "--key-file", dir_.path("near.key"), container,
       dir_.path("out")},
      {"open", "--key-file", dir_.path("noisy.key"), container,
       dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--bits", "256", "--key-file", k, container,
       dir_.path("out")},
      {"encrypt", "--mode", "ecb", "--bits", "192", "--key-file", k, container,
       dir_.path("out")},
      {"decrypt", "--mode", "cbc", "--iv", "zz", "--key-file", k, container,
       dir_.path("out")},
      {"decrypt", "--mode", "ecb", "--key-file", k, dir_.path("in.txt"),
       dir_.path("out")},
      {"seal", "--key-file", k, dir_.path("in.txt")},
      {"keygen", k},
  };
  const Bytes raw = quarn_test::fromHex(kKeyHex);
  const std::string upper = quarn_test::upperCase(kKeyHex);
  const std::string rawText(raw.begin(), raw.end());
  auto expectNoKey = [&](const std::string& text) {
    for (const std::string& secret :
         {kKeyHex.substr(0, 16), kKeyHex.substr(16), upper.substr(0, 16),
          upper.substr(16), rawText.substr(0, 8), rawText.substr(8)})
      EXPECT_EQ(text.find(secret), std::string::npos) << text;
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : ""));
    const Outcome o = quarn(args);
    expectNoKey(o.out);
    expectNoKey(o.err);
  }
  // Through QUARN_KEY_FILE as well.
  const Outcome viaEnvironment =
      quarn({"open", dir_.path("in.txt"), dir_.path("out")}, {},
            {"QUARN_KEY_FILE=" + k});
  EXPECT_NE(viaEnvironment.exitCode, 0);
  expectNoKey(viaEnvironment.err);

  // A freshly made key is written to its file only.
  const Outcome keygen = quarn({"keygen", dir_.path("new.key")});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
  EXPECT_EQ(keygen.out, "");
  EXPECT_EQ(keygen.err, "");
}

// ---- Streaming: inputs and outputs of any size, in pieces ----

// Sizes around the command's piece and its multiples, and around the
// container's head, where a stream's pieces meet.
std::vector<size_t> sizesAcrossPieces() {
  return {0,
          1,
          11,
          12,
          13,
          4000,
          kPieceBytes - 1,
          kPieceBytes,
          kPieceBytes + 1,
          2 * kPieceBytes + 37};
}

std::string asText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Everything read from fd until its end.
std::string readToEnd(int fd) {
  std::string bytes;
  char buf[65536];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

// Writes `bytes` into fd in writes of a length that is no multiple of 16,
// then closes it; a reader that has gone ends it early.
std::thread feedAndClose(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t put = write(fd, bytes.data() + at,
                                std::min<size_t>(4093, bytes.size() - at));
      if (put <= 0) break;
      at += static_cast<size_t>(put);
    }
    close(fd);
  });
}

class StreamingCommandTest : public QuarnCommandTest {
 protected:
  void SetUp() override {
    QuarnCommandTest::SetUp();
    k_ = dir_.path("k.key");
  }

  // Runs the command with `in` written into its standard input through a
  // pipe; its standard output is `outFd`, or a pipe read into outcome.out.
  Outcome throughPipes(const std::vector<std::string>& args,
                       const std::string& in,
                       const std::vector<std::string>& env = {},
                       int outFd = -1) {
    int input[2], output[2] = {-1, -1};
    EXPECT_EQ(pipe2(input, O_CLOEXEC), 0);
    if (outFd < 0) {
      EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
    }
    Launch how;
    how.in = input[0];
    how.out = outFd >= 0 ? outFd : output[1];
    const pid_t pid = spawn(args, how, env);
    close(input[0]);
    if (outFd < 0) close(output[1]);
    std::thread writer = feedAndClose(input[1], in);
    const std::string out = outFd < 0 ? readToEnd(output[0]) : "";
    if (outFd < 0) close(output[0]);
    writer.join();
    Outcome o = wait(pid);
    o.out = out;
    return o;
  }

  // The seal of `first` (whose IN is a file) piped into `second` (whose IN
  // is "-"), both under `limit`, on the fastest kernel set whatever this
  // run's; the output must be `zeros` zero bytes.
  void expectPipelineGivesZeros(const std::vector<std::string>& first,
                                const std::vector<std::string>& second,
                                const std::string& limit, uint64_t zeros) {
    int link[2], output[2];
    ASSERT_EQ(pipe2(link, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
    // A piece at a time through each pipe, where the system allows it: with
    // 64 KiB pipes the three processes take turns sixteen times as often,
    // and on a loaded machine each turn waits for a time slice.
    for (const int fd : {link[1], output[1]})
      (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    Launch a, b;
    a.out = link[1];
    b.in = link[0];
    b.out = output[1];
    a.shell = b.shell = limit;
    const std::vector<std::string> fastest = {"QUARN_CPU_DISABLE="};
    const pid_t pa = spawn(first, a, fastest);
    const pid_t pb = spawn(second, b, fastest);
    close(link[0]);
    close(link[1]);
    close(output[1]);
    uint64_t total = 0;
    bool allZero = true;
    std::vector<unsigned char> buf(1 << 20);
    for (ssize_t n; (n = read(output[0], buf.data(), buf.size())) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << std::strerror(errno);
      allZero = allZero && std::all_of(buf.begin(), buf.begin() + n,
                                       [](unsigned char c) { return c == 0; });
      total += static_cast<uint64_t>(n);
    }
    close(output[0]);
    const Outcome oa = wait(pa), ob = wait(pb);
    EXPECT_EQ(oa.signal, 0);
    EXPECT_EQ(oa.exitCode, 0);
    EXPECT_EQ(ob.signal, 0);
    EXPECT_EQ(ob.exitCode, 0);
    EXPECT_EQ(ob.err, "");
    EXPECT_EQ(total, zeros);
    EXPECT_TRUE(allZero);
  }

  const quarn::Key key_{quarn_test::fromHex(kKeyHex)};
  std::string k_;
};

// The commands hold a piece at a time, never their input: sealing and
// opening, encrypting and decrypting inputs four times larger than the
// address space each command may use (ulimit -v) give back every byte.
// (Under a sanitizer, whose runtime reserves terabytes of address space,
// the limit is left out and only the bytes are checked.)
TEST_F(StreamingCommandTest, MemoryStaysBoundedWhateverTheInputSize) {
  const std::string limit = kSanitized ? "" : "ulimit -v 16384;";  // 16 MiB
  const uint64_t n = (UINT64_C(64) << 20) + 5;
  const std::string in = sparseFile("zeros", n);
  {
    SCOPED_TRACE("seal a file, open a pipe");
    expectPipelineGivesZeros({"seal", "--key-file", k_, in, "-"},
                             {"open", "--key-file", k_, "-", "-"}, limit, n);
  }
  const std::string blocks = sparseFile("blocks", n - 5);
  for (const char* mode : {"cbc", "cfb"}) {
    SCOPED_TRACE(std::string("encrypt a file, decrypt a pipe: ") + mode);
    expectPipelineGivesZeros(
        {"encrypt", "--mode", mode, "--iv", kIvHex, "--key-file", k_, blocks,
         "-"},
        {"decrypt", "--mode", mode, "--iv", kIvHex, "--key-file", k_, "-", "-"},
        limit, n - 5);
  }
}

// The largest payload, sealed into the largest container and opened again,
// and a cipher stream past 4 GiB, in the same bounded memory. Minutes of
// work on slow kernel sets, and 4 GiB through each pipe: run by hand.
TEST_F(StreamingCommandTest,
       DISABLED_LargestPayloadAndContainerInBoundedMemory) {
  const std::string limit = kSanitized ? "" : "ulimit -v 16384;";
  const std::string in = sparseFile("zeros", QUARN_MAX_PAYLOAD);
  expectPipelineGivesZeros({"seal", "--key-file", k_, in, "-"},
                           {"open", "--key-file", k_, "-", "-"}, limit,
                           QUARN_MAX_PAYLOAD);
  const uint64_t past4GiB = (UINT64_C(5) << 30) + 16;
  const std::string blocks = sparseFile("blocks", past4GiB);
  expectPipelineGivesZeros(
      {"encrypt", "--mode", "cbc", "--iv", kIvHex, "--key-file", k_, blocks,
       "-"},
      {"decrypt", "--mode", "cbc", "--iv", kIvHex, "--key-file", k_, "-", "-"},
      limit, past4GiB);
}

// A payload whose length is known only at its end, from a pipe, seals into
// the container of one seal of the same bytes, whatever OUT is: a file (the
// length blocks written again in its temporary file), standard output on a
// file at any offset (written again in place), or standard output on a
// pipe or in append mode (through a spool file, which leaves nothing in
// TMPDIR). A regular standard input read from an offset is sealed from
// there, its length known up front.
TEST_F(StreamingCommandTest, PipeSealOfUnknownLengthIsOneSeal) {
  const TempDir spool;
  const std::vector<std::string> env = {"TMPDIR=" + spool.path()};
  const std::string out = dir_.path("out");
  std::mt19937 rng(40);
  for (const size_t n : sizesAcrossPieces()) {
    SCOPED_TRACE("payload of " + std::to_string(n));
    const Bytes payload = quarn_test::randomBytes(n, rng);
    const std::string sealed = asText(key_.seal(payload));
    const std::vector<std::string> toFile = {"seal", "--key-file", k_, "-",
                                             out};
    const std::vector<std::string> toStdout = {"seal", "--key-file", k_, "-",
                                               "-"};
    for (const bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "an existing file" : "a new file");
      if (existing) dir_.write("out", "previous contents\n");
      const Outcome o = throughPipes(toFile, asText(payload), env);
      expectDone(o);
      EXPECT_TRUE(readFile(out) == sealed);
      fs::remove(out);
    }
    {
      SCOPED_TRACE("standard output a pipe");
      const Outcome o = throughPipes(toStdout, asText(payload), env);
      expectDone(o);
      EXPECT_TRUE(o.out == sealed);
    }
    for (const int append : {0, O_APPEND}) {
      SCOPED_TRACE(append ? "standard output a file in append mode"
                          : "standard output a file at an offset");
      dir_.write("out", "prefix");
      const int fd = open(out.c_str(), O_WRONLY | append | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(lseek(fd, 0, SEEK_END), 6);
      expectDone(throughPipes(toStdout, asText(payload), env, fd));
      close(fd);
      EXPECT_TRUE(readFile(out) == "prefix" + sealed);
      fs::remove(out);
    }
    {
      SCOPED_TRACE("standard input a file read from an offset");
      const int fd = open(dir_.write("in", "xyz" + asText(payload)).c_str(),
                          O_RDONLY | O_CLOEXEC);
      ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
      Launch how;
      how.in = fd;
      const Outcome o = quarn(toStdout, how, env);
      close(fd);
      expectDone(o);
      EXPECT_TRUE(o.out == sealed);
    }
    EXPECT_TRUE(fs::is_empty(spool.path()));
    expectNoTemporaryFile(dir_.path());
  }
}

// A container from a pipe is opened as it comes, into a file or onto a
// pipe.
TEST_F(StreamingCommandTest, PipeOpenGivesThePayload) {
  const std::string out = dir_.path("out");
  std::mt19937 rng(41);
  for (const size_t n : sizesAcrossPieces()) {
    SCOPED_TRACE("payload of " + std::to_string(n));
    const Bytes payload = quarn_test::randomBytes(n, rng);
    const std::string sealed = asText(key_.seal(payload));
    const Outcome piped =
        throughPipes({"open", "--key-file", k_, "-", "-"}, sealed);
    expectDone(piped);
    EXPECT_TRUE(piped.out == asText(payload));
    dir_.write("out", "previous contents\n");
    expectDone(throughPipes({"open", "--key-file", k_, "-", out}, sealed));
    EXPECT_TRUE(readFile(out) == asText(payload));
    expectNoTemporaryFile(dir_.path());
  }
}

// Whether bytes are a whole container is known only at their end, after
// payload bytes have been written: to the temporary file, for a file OUT,
// so an open that fails there leaves OUT and its directory exactly as they
// were. A special OUT (standard output here) has had those bytes, as the
// README says.
TEST_F(StreamingCommandTest, OpenThatFailsLateLeavesOutputAsItWas) {
  const Bytes payload = quarn_test::randomBytes(2 * kPieceBytes + 100, 42);
  const std::string sealed = asText(key_.seal(payload));
  const size_t half = sealed.size() / 2 / 16 * 16;
  const std::string shortBy = "the container is cut short by ";
  const std::string byHalf =
      shortBy + std::to_string(sealed.size() - half) + " bytes";
  const struct {
    const char* what;
    std::string bytes;
    bool fromPipe;
    std::string mentions;
  } cases[] = {
      {"a file cut short by a block", sealed.substr(0, sealed.size() - 16),
       false, shortBy + "16 bytes"},
      {"a file cut to half", sealed.substr(0, half), false, byHalf},
      {"a pipe cut short by a block", sealed.substr(0, sealed.size() - 16),
       true, shortBy + "16 bytes"},
      {"a pipe cut within a block (no container's length)",
       sealed.substr(0, sealed.size() - 5), true, shortBy + "5 bytes"},
      {"a pipe cut to half and a byte", sealed.substr(0, half + 1), true,
       shortBy + std::to_string(sealed.size() - half - 1) + " bytes"},
  };
  dir_.write("out", "previous contents\n");
  fs::create_symlink("out", dir_.path("link"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string in = dir_.write("cut.q", c.bytes);
    const auto before = snapshot(dir_.path());
    for (const char* outName : {"out", "link", "new"}) {
      SCOPED_TRACE(outName);
      const std::vector<std::string> args = {
          "open", "--key-file", k_, c.fromPipe ? "-" : in, dir_.path(outName)};
      const Outcome o = c.fromPipe ? throughPipes(args, c.bytes) : quarn(args);
      expectFailed(o, 1);
      EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
      EXPECT_EQ(snapshot(dir_.path()), before);
    }
    const Outcome o =
        throughPipes({"open", "--key-file", k_, "-", "-"}, c.bytes);
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_GT(o.out.size(), kPieceBytes / 2);
    EXPECT_TRUE(asText(payload).compare(0, o.out.size(), o.out) == 0);
  }
}

// encrypt and decrypt in pieces give the bytes of the cipher's one call on
// the whole input, CBC and CFB carrying their chain across the pieces, from
// a file or a pipe, with keys of each length.
TEST_F(StreamingCommandTest, CipherInPiecesIsOneCallOnTheWhole) {
  using ArrayForm =
      unsigned char* (AES::*)(const unsigned char*, unsigned int,
                              const unsigned char*, const unsigned char*);
  const struct {
    const char* command;
    const char* mode;
    ArrayForm form;
  } operations[] = {
      {"encrypt", "cbc", static_cast<ArrayForm>(&AES::EncryptCBC)},
      {"decrypt", "cbc", static_cast<ArrayForm>(&AES::DecryptCBC)},
      {"encrypt", "cfb", static_cast<ArrayForm>(&AES::EncryptCFB)},
      {"decrypt", "cfb", static_cast<ArrayForm>(&AES::DecryptCFB)},
  };
  const Bytes iv = quarn_test::fromHex(kIvHex);
  std::mt19937 rng(43);
  const auto expected = [&](ArrayForm form, AESKeyLength length,
                            const Bytes& key, const Bytes& in) {
    AES cipher(length);
    const std::unique_ptr<unsigned char[]> out(
        (cipher.*form)(in.data(), static_cast<unsigned int>(in.size()),
                       key.data(), iv.data()));
    return std::string(out.get(), out.get() + in.size());
  };
  const Bytes key = quarn_test::fromHex(kKeyHex);
  for (const size_t n : {size_t{0}, size_t{16}, kPieceBytes - 16, kPieceBytes,
                         kPieceBytes + 16, 2 * kPieceBytes + 48}) {
    SCOPED_TRACE("input of " + std::to_string(n));
    const Bytes in = quarn_test::randomBytes(n, rng);
    const std::string file = dir_.write("in.bin", asText(in));
    for (const auto& op : operations) {
      SCOPED_TRACE(std::string(op.command) + " " + op.mode);
      const std::string want =
          expected(op.form, AESKeyLength::AES_128, key, in);
      const std::vector<std::string> args = {op.command, "--mode", op.mode,
                                             "--iv",     kIvHex,   "--key-file",
                                             k_,         file,     "-"};
      const Outcome o = quarn(args);
      expectDone(o);
      EXPECT_TRUE(o.out == want);
      std::vector<std::string> piped = args;
      piped[7] = "-";
      const Outcome p = throughPipes(piped, asText(in));
      expectDone(p);
      EXPECT_TRUE(p.out == want);
    }
    AES ecb(AESKeyLength::AES_128);
    const std::unique_ptr<unsigned char[]> ecbOut(
        ecb.EncryptECB(in.data(), static_cast<unsigned int>(n), key.data()));
    const Outcome o =
        quarn({"encrypt", "--mode", "ecb", "--key-file", k_, file, "-"});
    expectDone(o);
    EXPECT_TRUE(o.out == std::string(ecbOut.get(), ecbOut.get() + n));
  }
  const Bytes in = quarn_test::randomBytes(2 * kPieceBytes + 48, rng);
  const std::string file = dir_.write("in.bin", asText(in));
  for (const auto& [bits, length] :
       {std::pair<const char*, AESKeyLength>{"192", AESKeyLength::AES_192},
        {"256", AESKeyLength::AES_256}}) {
    SCOPED_TRACE(std::string(bits) + "-bit key");
    const Bytes longKey = quarn_test::randomBytes(std::stoul(bits) / 8, rng);
    writeKey("long.key", quarn_test::toHex(longKey));
    const Outcome o =
        quarn({"decrypt", "--mode", "cfb", "--bits", bits, "--iv", kIvHex,
               "--key-file", dir_.path("long.key"), file, "-"});
    expectDone(o);
    EXPECT_TRUE(o.out == expected(static_cast<ArrayForm>(&AES::DecryptCFB),
                                  length, longKey, in));
  }
}

// The length rule of whole blocks holds for the whole stream: one whose
// length is no multiple of 16 fails at its end with the length it had, and
// an existing OUT is as it was, with nothing beside it.
TEST_F(StreamingCommandTest, StreamOfPartialBlocksFailsAtItsEnd) {
  dir_.write("out", "previous contents\n");
  const auto before = snapshot(dir_.path());
  for (const size_t n : {size_t{15}, kPieceBytes + 5, 2 * kPieceBytes + 1}) {
    SCOPED_TRACE(n);
    const Outcome o = throughPipes({"encrypt", "--mode", "cbc", "--iv", kIvHex,
                                    "--key-file", k_, "-", dir_.path("out")},
                                   std::string(n, 'p'));
    expectFailed(o, 1);
    EXPECT_NE(o.err.find("standard input is " + std::to_string(n) +
                         " bytes, not a whole number of 16-byte blocks"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(snapshot(dir_.path()), before);
  }
}

}  // namespace
