// SPDX-License-Identifier: BSD-2-Clause
#include "checksums/file_digest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "command_interface.h"
#include "sha256.h"
#include "support/file_descriptor.h"
#include "support/pieces.h"

namespace {

using Piece = std::vector<unsigned char>;

// The piece every digest this thread works out is read through.
Piece& threadPiece() {
  thread_local Piece piece(kPieceBytes);
  return piece;
}

// Adds the rest of fd to hasher, a piece at a time. Returns 0, or the
// errno of the failed read.
int hashRest(int fd, SHA256& hasher, ProgressLine& progress) {
  Piece& piece = threadPiece();
  for (;;) {
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    hasher.add(piece.data(), static_cast<size_t>(got));
    progress.addBytes(static_cast<uint64_t>(got));
  }
}

int hashStream(int fd, std::string& digestHex, ProgressLine& progress) {
  SHA256 hasher;
  const int error = hashRest(fd, hasher, progress);
  if (!error) digestHex = hasher.getHash();
  return error;
}

// What fill() read: an errno, or `bytes` and whether the file ended there.
struct Filled {
  int error = 0;
  size_t bytes = 0;
  bool ended = false;
};

// Reads fd into at[0, room) until its end, or until room is full.
Filled fill(int fd, unsigned char* at, size_t room, ProgressLine& progress) {
  Filled filled;
  while (filled.bytes < room) {
    const ssize_t got = read(fd, at + filled.bytes, room - filled.bytes);
    if (got == 0) {
      filled.ended = true;
      break;
    }
    if (got < 0) {
      if (errno == EINTR) continue;
      filled.error = errno;
      break;
    }
    filled.bytes += static_cast<size_t>(got);
    progress.addBytes(static_cast<uint64_t>(got));
  }
  return filled;
}

// Whole files read into the piece one after another, waiting to be hashed
// together into their places in `results`.
class SideBySide {
 public:
  explicit SideBySide(std::vector<FileDigest>& results)
      : piece_(threadPiece()), results_(results) {}

  unsigned char* room() { return piece_.data() + used_; }
  size_t roomBytes() const { return piece_.size() - used_; }

  // The `bytes` at room() are the whole of file `index`.
  void keep(size_t index, size_t bytes) {
    messages_.push_back(room());
    lengths_.push_back(bytes);
    owners_.push_back(index);
    used_ += bytes;
  }

  // Hashes the files kept in one call, which frees the whole piece.
  void hashKept() {
    if (owners_.empty()) return;
    constexpr size_t kDigestBytes = SHA256::HashBytes;
    digests_.resize(kDigestBytes * owners_.size());
    quarn::detail::sha256Digests(messages_.data(), lengths_.data(),
                                 owners_.size(), digests_.data());
    for (size_t i = 0; i < owners_.size(); ++i) {
      std::string& hex = results_[owners_[i]].digestHex;
      hex.resize(2 * kDigestBytes);
      quarn::detail::writeHexDigits(&digests_[kDigestBytes * i], kDigestBytes,
                                    &hex[0]);
    }
    messages_.clear();
    lengths_.clear();
    owners_.clear();
    used_ = 0;
  }

 private:
  Piece& piece_;
  size_t used_ = 0;
  std::vector<const unsigned char*> messages_;
  std::vector<uint64_t> lengths_;
  std::vector<size_t> owners_;  // the index in results_ of each message
  std::vector<unsigned char> digests_;
  std::vector<FileDigest>& results_;
};

// A file that filled the room left: its bytes read so far go to a hasher
// of its own, the files kept before it are hashed to free the piece, and
// the rest of it is read through the whole piece, as digestOf reads.
FileDigest hashOnItsOwn(int fd, SideBySide& kept, size_t readBytes,
                        ProgressLine& progress) {
  SHA256 hasher;
  hasher.add(kept.room(), readBytes);
  kept.hashKept();
  FileDigest digest;
  digest.error = hashRest(fd, hasher, progress);
  if (!digest.error) digest.digestHex = hasher.getHash();
  return digest;
}

}  // namespace

int digestOf(const std::string& name, std::string& digestHex,
             ProgressLine& progress) {
  if (name == "-") return hashStream(STDIN_FILENO, digestHex, progress);
  const FileDescriptor fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  return hashStream(fd.get(), digestHex, progress);
}

std::vector<FileDigest> digestsOfFiles(const std::vector<std::string>& names,
                                       ProgressLine& progress) {
  std::vector<FileDigest> results(names.size());
  SideBySide kept(results);
  for (size_t i = 0; i < names.size(); ++i) {
    const FileDescriptor fd(open(names[i].c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      results[i].error = errno;
      continue;
    }
    const Filled filled =
        fill(fd.get(), kept.room(), kept.roomBytes(), progress);
    if (filled.error)
      results[i].error = filled.error;
    else if (filled.ended)
      kept.keep(i, filled.bytes);
    else
      results[i] = hashOnItsOwn(fd.get(), kept, filled.bytes, progress);
  }
  kept.hashKept();
  return results;
}
