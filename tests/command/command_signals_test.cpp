// SPDX-License-Identifier: BSD-2-Clause
// The quarn command and signals: a signal while it reads or writes leaves
// no output and no temporary file (named or unnamed), the file-size limit
// and a closed pipe end it as the shell expects, and signals the caller
// ignores stay ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "support/pieces.h"

namespace quarn_test::command {
namespace {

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

}  // namespace
}  // namespace quarn_test::command
