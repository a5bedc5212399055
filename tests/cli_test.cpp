// The quarn command when things go wrong: missing and unreadable inputs,
// outputs that cannot be written, truncated containers, wrong keys, a full
// disk, wrong usage, and runs stopped by a signal. Each failure must print
// exactly one line "quarn: ..." on standard error, exit non-zero, write
// nothing on standard output and leave no output and no temporary file
// behind; an output that existed before keeps its contents.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using quarn_test::readFile;

const std::string kKeyHex = "a3c5e7f90b1d2f4152637485a6b7c8d9";

const std::string kOtherKeyHex = "0123456789abcdef0123456789abcdef";

struct Outcome {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string out, err;
};

// Where the command's standard streams come from and go to.
struct Streams {
  int in = -1;   // -1: /dev/null
  int out = -1;  // -1: captured
};

std::string replaceAll(std::string s, const std::string& from,
                       const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

class QuarnCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.write("k.key", kKeyHex + "\n");
    temp_.write("other.key", kOtherKeyHex + "\n");
    temp_.write("in.txt", "hello, quarn\n");
    fs::create_directory(dir_ / "adir");
    previousSigpipe_ = signal(SIGPIPE, SIG_IGN);
  }
  // The directory itself goes with temp_, once nothing is mounted in it.
  void TearDown() override {
    signal(SIGPIPE, previousSigpipe_);
    for (const auto& m : mounts_) umount2(m.c_str(), MNT_DETACH);
  }

  pid_t spawn(const std::vector<std::string>& args, Streams io,
              const std::vector<std::string>& env = {}) {
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int out = io.out >= 0 ? io.out : openCapture("stdout");
    const int err = openCapture("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, io.in >= 0 ? io.in : devNull, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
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
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "QUARN_KEY_FILE=", 15) != 0) envStore.push_back(*e);
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    for (auto& e : envStore) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = posix_spawn(&pid, QUARN_TOOL_PATH, &actions, &attr,
                               argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(devNull);
    if (io.out < 0) close(out);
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
    o.out = readFile(dir_ / "stdout");
    o.err = readFile(dir_ / "stderr");
    return o;
  }

  Outcome quarn(const std::vector<std::string>& args, Streams io = {},
                const std::vector<std::string>& env = {}) {
    return wait(spawn(args, io, env));
  }

  std::string path(const std::string& name) const { return dir_ / name; }

  // A tmpfs of 64 KiB at dir/name, read-only if asked; false when this
  // process may not mount.
  bool mountTmpfs(const std::string& name, bool readOnly) {
    const fs::path at = dir_ / name;
    fs::create_directory(at);
    if (mount("tmpfs", at.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0,
              "size=64k") != 0)
      return false;
    mounts_.push_back(at);
    return true;
  }

  // A sealed container of `text` under the test key.
  std::string sealedFile(const std::string& name, const std::string& text) {
    temp_.write(name + ".plain", text);
    const Outcome o = quarn({"seal", "--key-file", path("k.key"),
                             path(name + ".plain"), path(name)});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    return path(name);
  }

  quarn_test::TempDir temp_;
  const fs::path dir_{temp_.path()};

 private:
  int openCapture(const char* name) {
    return open((dir_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                0600);
  }

  std::vector<fs::path> mounts_;
  sighandler_t previousSigpipe_ = SIG_DFL;
};

// Exactly one line on standard error, the command's name in front.
void expectOneErrorLine(const Outcome& o) {
  EXPECT_EQ(o.err.rfind("quarn: ", 0), 0u) << o.err;
  EXPECT_GT(o.err.size(), std::strlen("quarn: \n")) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(o.err.back(), '\n') << o.err;
}

// Nothing named after OUT in its directory: neither OUT nor a temporary
// file beside it.
void expectNoOutput(const fs::path& out) {
  EXPECT_FALSE(fs::exists(out)) << out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(out.parent_path(), ec))
    EXPECT_NE(e.path().filename().string().rfind(
                  out.filename().string() + ".quarn-", 0),
              0u)
        << "left behind: " << e.path();
}

void expectFailed(const Outcome& o, int exitCode) {
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exitCode, exitCode);
  EXPECT_EQ(o.out, "");
  expectOneErrorLine(o);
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

TEST_F(QuarnCommandTest, FailuresPrintOneLineAndWriteNothing) {
  const std::string container =
      sealedFile("c.q", "a payload of 29 bytes, yes!!\n");
  const std::string bytes = readFile(container);  // 192 bytes
  temp_.write("cut159.q", bytes.substr(0, 159));
  temp_.write("cut144.q", bytes.substr(0, 144));
  temp_.write("cut176.q", bytes.substr(0, 176));  // length field too big
  temp_.write("empty.q", "");
  temp_.write("bad.key", "not a key\n");
  temp_.write("odd.bin", "fifteen bytes..");
  ASSERT_EQ(mkfifo(path("fifo.key").c_str(), 0600), 0) << std::strerror(errno);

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
       {"encrypt", "--key-file", "{dir}/k.key", "{dir}/odd.bin", "{dir}/out"}},
      {"encrypt: 128-bit key for 256 bits",
       1,
       "64",
       {"encrypt", "--bits", "256", "--key-file", "{dir}/k.key", "{dir}/in.txt",
        "{dir}/out"}},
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
       {"encrypt", "--bits", "512", "--key-file", "{dir}/k.key", "{dir}/c.q",
        "{dir}/out"}},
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
      {"--version with an argument", 2, "--version", {"--version", "x"}},
      {"keygen: file exists", 1, "k.key", {"keygen", "{dir}/k.key"}},
      {"keygen: missing directory",
       1,
       "new.key",
       {"keygen", "{dir}/none/new.key"}},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args;
    for (const auto& a : c.args) args.push_back(replaceAll(a, "{dir}", dir_));
    const pid_t pid = spawn(args, {});
    expectEndsWithin(pid, std::chrono::seconds(30));
    const Outcome o = wait(pid);
    expectFailed(o, c.exitCode);
    EXPECT_NE(o.err.find(c.mentions), std::string::npos) << o.err;
    expectNoOutput(dir_ / "out");
    for (const auto& e : fs::directory_iterator(dir_))
      EXPECT_EQ(e.path().filename().string().find(".quarn-"), std::string::npos)
          << "left behind: " << e.path();
  }
  EXPECT_EQ(readFile(dir_ / "k.key"), kKeyHex + "\n");
  EXPECT_TRUE(fs::is_directory(dir_ / "adir"));
  EXPECT_TRUE(fs::is_empty(dir_ / "adir"));
}

TEST_F(QuarnCommandTest, FailedRunKeepsAnExistingOutput) {
  temp_.write("out", "previous contents\n");
  expectFailed(
      quarn({"open", "--key-file", path("k.key"), path("in.txt"), path("out")}),
      1);
  EXPECT_EQ(readFile(dir_ / "out"), "previous contents\n");
}

TEST_F(QuarnCommandTest, FullDeviceOnStandardOutput) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  const Outcome o = quarn(
      {"seal", "--key-file", path("k.key"), path("in.txt"), "-"}, {-1, full});
  close(full);
  expectFailed(o, 1);
  EXPECT_NE(o.err.find("standard output"), std::string::npos) << o.err;
}

TEST_F(QuarnCommandTest, FullDiskLeavesNoOutputAndNoTemporaryFile) {
  if (!mountTmpfs("small", false)) GTEST_SKIP() << "cannot mount a tmpfs";
  temp_.write("small/kept", "previous contents\n");
  temp_.write("big.bin", std::string(200 * 1024, 'x'));
  const std::string container =
      sealedFile("big.q", std::string(100 * 1024, 'y'));
  for (const auto& command : {std::vector<std::string>{"seal", path("big.bin")},
                              std::vector<std::string>{"open", container}}) {
    SCOPED_TRACE(command[0]);
    for (const char* out : {"out", "kept"}) {
      const Outcome o = quarn({command[0], "--key-file", path("k.key"),
                               command[1], path("small/") + out});
      expectFailed(o, 1);
      EXPECT_NE(o.err.find("No space left"), std::string::npos) << o.err;
    }
    expectNoOutput(dir_ / "small" / "out");
    EXPECT_EQ(readFile(dir_ / "small" / "kept"), "previous contents\n");
    for (const auto& e : fs::directory_iterator(dir_ / "small"))
      EXPECT_EQ(e.path().filename(), "kept") << "left behind: " << e.path();
  }
}

TEST_F(QuarnCommandTest, ReadOnlyDirectoryForOutput) {
  if (!mountTmpfs("ro", true)) GTEST_SKIP() << "cannot mount a tmpfs";
  const Outcome o = quarn(
      {"seal", "--key-file", path("k.key"), path("in.txt"), path("ro/out")});
  expectFailed(o, 1);
  EXPECT_NE(o.err.find("ro/out"), std::string::npos) << o.err;
  expectNoOutput(dir_ / "ro" / "out");
}

// A signal while the command waits for more input: it ends by that signal
// and leaves no output, and an existing output keeps its contents.
TEST_F(QuarnCommandTest, SignalWhileReadingLeavesNoOutput) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    for (const bool existing : {false, true}) {
      if (existing) temp_.write("out", "previous contents\n");
      int pipeFds[2];
      ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
      const pid_t pid =
          spawn({"seal", "--key-file", path("k.key"), "-", path("out")},
                {pipeFds[0], -1});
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
        EXPECT_EQ(readFile(dir_ / "out"), "previous contents\n");
        fs::remove(dir_ / "out");
      }
      expectNoOutput(dir_ / "out");
    }
  }
}

// A signal while the output is being written: the temporary file beside
// OUT is removed and OUT never appears.
TEST_F(QuarnCommandTest, SignalWhileWritingRemovesTheTemporaryFile) {
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, dir_.c_str(), IN_CREATE), 0);
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  const pid_t pid =
      spawn({"seal", "--key-file", path("k.key"), "-", path("out")},
            {pipeFds[0], -1});
  close(pipeFds[0]);
  const std::string payload(48 << 20, 'z');
  std::thread feeder([&] {
    for (size_t at = 0; at < payload.size();) {
      const ssize_t n =
          write(pipeFds[1], payload.data() + at, payload.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    close(pipeFds[1]);
  });
  // Wait for the temporary file, then stop the command at once.
  bool seen = false;
  alignas(inotify_event) char events[4096];
  while (!seen) {
    const ssize_t n = read(watch, events, sizeof events);
    ASSERT_GT(n, 0);
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(events + at);
      if (e->len && std::strncmp(e->name, "out.quarn-", 10) == 0) seen = true;
      at += sizeof(inotify_event) + e->len;
    }
  }
  kill(pid, SIGTERM);
  feeder.join();
  close(watch);
  const Outcome o = wait(pid);
  if (o.exitCode == 0) GTEST_SKIP() << "the command finished before the signal";
  EXPECT_EQ(o.signal, SIGTERM);
  expectNoOutput(dir_ / "out");
}

// Neither help nor any message, on success or failure, may show key
// material: the key as hex in either case, half of it, or its raw bytes.
TEST_F(QuarnCommandTest, NoKeyMaterialInAnyOutput) {
  const std::string container = sealedFile("c.q", "some payload");
  temp_.write("near.key", kKeyHex.substr(0, 31) + "\n");
  temp_.write("noisy.key", "key=" + kKeyHex + "\n");
  const std::string k = path("k.key");
  const std::vector<std::vector<std::string>> runs = {
      {"--help"},
      {"-h"},
      {"help"},
      {"seal", "--help", "--key-file", k},
      {"seal", "--key-file", k, path("in.txt"), path("sealed")},
      {"open", "--key-file", k, container, path("opened")},
      {"open", "--key-file", k, path("in.txt"), path("out")},
      {"open", "--key-file", path("other.key"), container, path("out")},
      {"open", "--key-file", path("near.key"), container, path("out")},
      {"open", "--key-file", path("noisy.key"), container, path("out")},
      {"encrypt", "--bits", "256", "--key-file", k, container, path("out")},
      {"encrypt", "--bits", "192", "--key-file", k, container, path("out")},
      {"decrypt", "--mode", "cbc", "--iv", "zz", "--key-file", k, container,
       path("out")},
      {"decrypt", "--key-file", k, path("in.txt"), path("out")},
      {"seal", "--key-file", k, path("in.txt")},
      {"keygen", k},
  };
  const quarn_test::Bytes raw = quarn_test::fromHex(kKeyHex);
  std::string upper = kKeyHex;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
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
      quarn({"open", path("in.txt"), path("out")}, {}, {"QUARN_KEY_FILE=" + k});
  EXPECT_NE(viaEnvironment.exitCode, 0);
  expectNoKey(viaEnvironment.err);

  // A freshly made key is written to its file only.
  const Outcome keygen = quarn({"keygen", path("new.key")});
  ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
  EXPECT_EQ(keygen.out, "");
  EXPECT_EQ(keygen.err, "");
}

}  // namespace
