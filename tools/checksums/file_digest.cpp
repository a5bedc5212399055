// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "sha256.h"
#include "support/file_descriptor.h"
#include "support/pieces.h"

namespace {

int hashStream(int fd, std::string& digestHex, ProgressLine& progress) {
  thread_local std::vector<unsigned char> piece(kPieceBytes);
  SHA256 hasher;
  for (;;) {
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    hasher.add(piece.data(), static_cast<size_t>(got));
    progress.addBytes(static_cast<uint64_t>(got));
  }
  digestHex = hasher.getHash();
  return 0;
}

}  // namespace

int digestOf(const std::string& name, std::string& digestHex,
             ProgressLine& progress) {
  if (name == "-") return hashStream(STDIN_FILENO, digestHex, progress);
  const FileDescriptor fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  return hashStream(fd.get(), digestHex, progress);
}
