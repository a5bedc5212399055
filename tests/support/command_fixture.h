// SPDX-License-Identifier: BSD-2-Clause
// The fixture of the quarn command's tests in command/: the built command
// run as a child process in a directory of the test's own, with two key
// files, and the checks every such test makes of what it leaves. Each
// failure must print exactly one line "quarn: ..." on standard error, exit
// non-zero, write nothing on standard output and leave OUT and its
// directory as they were; an interrupted run leaves no temporary file.
//
// Device nodes are made in the test's own directory (as root; the cases
// are skipped otherwise), terminals are the test's own pseudo-terminals,
// and no test touches a system file.
//
// The fixture is in a named namespace so that its test suite is one class
// in every file that adds tests to it.
#ifndef QUARN_TESTS_COMMAND_FIXTURE_H
#define QUARN_TESTS_COMMAND_FIXTURE_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

extern char** environ;

namespace quarn_test::command {

namespace fs = std::filesystem;

inline const std::string kKeyHex = "a3c5e7f90b1d2f4152637485a6b7c8d9";
inline const std::string kOtherKeyHex = "0123456789abcdef0123456789abcdef";
inline const std::string kIvHex = "000102030405060708090a0b0c0d0e0f";

struct Outcome {
  int exitCode = -1;  // when it exited
  int signal = 0;     // when a signal ended it
  std::string out, err;
};

// How the command is started.
struct Launch {
  int in = -1;        // -1: an empty file
  int out = -1;       // -1: captured
  int err = -1;       // -1: captured
  std::string cwd;    // "": the test's own working directory
  std::string shell;  // shell commands run first, e.g. "ulimit -f 8;"
};

inline mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

inline struct stat lstatOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p << ": " << std::strerror(errno);
  return st;
}

// Everything about the entries of dir that a command could change, by
// name; small regular files with their contents, links with their targets.
inline std::map<std::string, std::string> snapshot(const fs::path& dir) {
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
    io_.write("stderr", "");  // what a given standard error leaves: nothing
    const int err = how.err >= 0 ? how.err : openCapture("stderr");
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
    if (how.err < 0) close(err);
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
inline void expectOneErrorLine(const Outcome& o) {
  EXPECT_EQ(o.err.rfind("quarn: ", 0), 0u) << o.err;
  EXPECT_GT(o.err.size(), std::strlen("quarn: \n")) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
  EXPECT_EQ(o.err.back(), '\n') << o.err;
}

// No temporary file in dir.
inline void expectNoTemporaryFile(const fs::path& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    EXPECT_EQ(e.path().filename().string().find(".quarn-"), std::string::npos)
        << "left behind: " << e.path();
}

// Neither OUT nor a temporary file beside it.
inline void expectNoOutput(const fs::path& out) {
  EXPECT_FALSE(fs::exists(fs::symlink_status(out))) << out;
  expectNoTemporaryFile(out.parent_path());
}

inline void expectFailed(const Outcome& o, int exitCode) {
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exitCode, exitCode);
  EXPECT_EQ(o.out, "");
  expectOneErrorLine(o);
}

inline void expectDone(const Outcome& o) {
  EXPECT_EQ(o.signal, 0);
  EXPECT_EQ(o.exitCode, 0) << o.err;
  EXPECT_EQ(o.err, "");
}

// Fails the test and kills the command when it is still running after
// `limit`, so a command that waits forever fails instead of blocking. The
// command is left to be reaped.
inline void expectEndsWithin(pid_t pid, std::chrono::seconds limit) {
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

// Environment entries that make every O_TMPFILE open in the command fail,
// as on a file system without unnamed files, so that it makes its
// temporary output a named file from the start.
inline std::vector<std::string> withoutUnnamedFiles() {
  std::string asan = "ASAN_OPTIONS=verify_asan_link_order=0";
  // A sanitizer's runtime wants to be the first library loaded; the
  // preloaded one comes before it.
  if (const char* options = getenv("ASAN_OPTIONS"))
    asan += std::string(":") + options;
  return {std::string("LD_PRELOAD=") + QUARN_NO_TMPFILE_PRELOAD, asan};
}

// Whether dir's file system makes unnamed files.
inline bool makesUnnamedFiles(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Waits for an event of the watch on a file whose name starts with one of
// `prefixes` and returns the name; "" when none comes within a minute.
inline std::string awaitEventOn(int watch,
                                const std::vector<std::string>& prefixes) {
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
inline bool feedPipe(int fd, const char* data, size_t n) {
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

}  // namespace quarn_test::command

#endif  // QUARN_TESTS_COMMAND_FIXTURE_H
