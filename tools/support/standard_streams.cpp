// SPDX-License-Identifier: BSD-2-Clause
#include "support/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kStandardStreams = 3;
bool closedAtStart[kStandardStreams];

}  // namespace

// The placeholder is a path-only descriptor of "/": nothing can be read
// from it or written to it, so a stray write to a closed standard error
// fails instead of landing in a file. Lower numbers are filled first, so
// each placeholder takes the number that was closed.
void holdClosedStandardStreams() {
  for (int fd = 0; fd < kStandardStreams; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closedAtStart[fd] = true;
    static_cast<void>(open("/", O_PATH | O_CLOEXEC));
  }
}

bool isClosedStandardStream(int fd) {
  return fd >= 0 && fd < kStandardStreams && closedAtStart[fd];
}
