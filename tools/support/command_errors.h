// SPDX-License-Identifier: BSD-2-Clause
// The two ways a command fails, each carrying the one line the user reads:
// a Failure when the work could not be done (exit status 1), a UsageError
// when the command line is wrong (exit status 2).
#ifndef QUARN_TOOLS_COMMAND_ERRORS_H
#define QUARN_TOOLS_COMMAND_ERRORS_H

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "<what> <path>: <reason>", the reason taken from errno.
inline std::string describeErrno(const std::string& what,
                                 const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

#endif  // QUARN_TOOLS_COMMAND_ERRORS_H
