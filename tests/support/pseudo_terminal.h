// SPDX-License-Identifier: BSD-2-Clause
// A pseudo-terminal of the test's own, so that no test writes to a real
// one: a program is given `terminal`, the test reads what it wrote from
// `controller` (drain).
#ifndef QUARN_TESTS_PSEUDO_TERMINAL_H
#define QUARN_TESTS_PSEUDO_TERMINAL_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace quarn_test {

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

// Everything that can be read from fd without waiting.
inline std::string drain(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string bytes;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
    bytes.append(buf, static_cast<size_t>(n));
  fcntl(fd, F_SETFL, flags);
  return bytes;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_PSEUDO_TERMINAL_H
