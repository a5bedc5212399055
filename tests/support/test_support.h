// SPDX-License-Identifier: BSD-2-Clause
// Small helpers shared by the test files: pseudo-random bytes, the library
// key's starting state, a private temporary directory, and what a test needs
// around files and commands.
#ifndef QUARN_TESTS_TEST_SUPPORT_H
#define QUARN_TESTS_TEST_SUPPORT_H

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "bytes.h"
#include "compressor.h"
#include "keys/library_key.h"
#include "sanitized.h"

namespace quarn_test {

// The next n bytes of rng.
inline Bytes randomBytes(size_t n, std::mt19937& rng) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<unsigned char>(rng());
  return bytes;
}

// n pseudo-random bytes, the same ones for the same seed.
inline Bytes randomBytes(size_t n, unsigned int seed) {
  std::mt19937 rng(seed);
  return randomBytes(n, rng);
}

// Returns the library to "no key set", as when it is loaded.
inline void forgetLibraryKey() { quarn::detail::forgetLibraryKey(); }

// Leaves the library without a key and with QUARN_KEY_FILE naming `path`,
// so that the next seal or open reads the key from there.
inline void relyOnKeyFile(const std::string& path) {
  forgetLibraryKey();
  setenv("QUARN_KEY_FILE", path.c_str(), 1);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Whether an executable file of that name is in a directory on PATH. It is
// looked for here, not through the shell, so that no output has to go to a
// system file.
inline bool haveCommand(const std::string& name) {
  const char* path = getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string file = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st {};
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(file.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// Every status the C functions return, in the order of their values.
inline constexpr int kAllStatuses[] = {QUARN_OK,
                                       QUARN_REJECTED,
                                       QUARN_NO_KEY,
                                       QUARN_TOO_LARGE,
                                       QUARN_OUT_OF_MEMORY,
                                       QUARN_BAD_KEY_LENGTH,
                                       QUARN_BUFFER_TOO_SMALL,
                                       QUARN_NULL_POINTER,
                                       QUARN_LENGTH_MISMATCH,
                                       QUARN_INCOMPLETE,
                                       QUARN_FINISHED,
                                       QUARN_OVERLAP,
                                       QUARN_OUT_OF_RANGE,
                                       // the authenticated container's
                                       QUARN_AUTHENTICATION_FAILED,
                                       QUARN_TRUNCATED,
                                       QUARN_EXTENDED,
                                       QUARN_READ_FAILED,
                                       QUARN_NO_RANDOMNESS};

// Root reads and writes files whatever their mode and may make device nodes.
inline bool runningAsRoot() { return geteuid() == 0; }

// Where the running process `pid` waits, as its /proc entries tell: the
// kernel function it sleeps in and its system call (number and arguments),
// for the report of a hang.
inline std::string whereProcessWaits(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid) + "/";
  const auto firstLine = [&proc](const char* name) {
    std::ifstream in(proc + name);
    std::string line;
    std::getline(in, line);
    return line.empty() ? std::string("?") : line;
  };
  return "in " + firstLine("wchan") + ", system call " + firstLine("syscall");
}

// The wait status of the child process `child` once it ends, or nothing
// when it is still running after `limit` (or cannot be waited for): then it
// is killed, so that a hang fails the test instead of stalling the suite,
// and `hungAt`, when given, says where it waited.
inline std::optional<int> waitForChild(pid_t child,
                                       std::chrono::milliseconds limit,
                                       std::string* hungAt = nullptr) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (hungAt) *hungAt = whereProcessWaits(child);
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return std::nullopt;
}

// `text` with its ASCII letters in upper case.
inline std::string upperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(c));
  return text;
}

// A fresh directory under /tmp, removed with everything in it when the object
// goes.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/quarn-test-XXXXXX";
    if (!mkdtemp(pattern))
      throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string path(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` as the file `name` (replacing it) and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const {
    const std::string file = path(name);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + file);
    return file;
  }

 private:
  std::string path_;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_TEST_SUPPORT_H
