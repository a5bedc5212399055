// SPDX-License-Identifier: BSD-2-Clause
#include "input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

#include "support/command_errors.h"
#include "support/pieces.h"
#include "support/shell_quoting.h"
#include "support/standard_streams.h"
#include "support/two_slots.h"

namespace {

// The bytes a regular file holds from the descriptor's offset on.
uint64_t bytesLeft(int fd, const struct stat& st) {
  const off_t at = std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0);
  return st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
}

}  // namespace

std::string inputName(const std::string& path) {
  return path == "-" ? "standard input" : quoteForMessage(path);
}

InputFile::InputFile(const std::string& path) : name_(inputName(path)) {
  if (path == "-") {
    if (isClosedStandardStream(STDIN_FILENO))
      throw Failure("cannot read " + name_ + ": it is closed");
    fd_ = STDIN_FILENO;
  } else {
    owned_ = FileDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned_.valid()) throw Failure(describeErrno("cannot read", name_));
    fd_ = owned_.get();
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) throw Failure(describeErrno("cannot read", name_));
  if (S_ISDIR(st.st_mode))
    throw Failure("cannot read " + name_ + ": it is a directory");
  sized_ = S_ISREG(st.st_mode);
  if (sized_) size_ = bytesLeft(fd_, st);
  device_ = st.st_dev;
  inode_ = st.st_ino;
  mode_ = st.st_mode & 07777;
}

size_t InputFile::read(unsigned char* data, size_t n) {
  const size_t got = readUpTo(data, n);
  if (sized_) countSized(got, got < n);
  return got;
}

// Pipes and terminals give what they hold at the moment, so a piece may
// take several reads.
size_t InputFile::readUpTo(unsigned char* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, data + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot read", name_));
    }
    got += static_cast<size_t>(r);
    if (progress_) progress_->addBytes(static_cast<uint64_t>(r));
  }
  return got;
}

// A command took its measure of the input from size(): a container's
// length, the blocks of a cipher. A file that ends short of that size, or
// goes on past it, was shrunk or grown by someone else while it was read,
// and what was read is no version of it. Refused as soon as it shows, so
// the piece that shows it is never handed on.
void InputFile::countSized(size_t got, bool ended) {
  const auto changed = [this](const std::string& since) {
    return Failure("cannot read " + name_ +
                   ": it changed size while it was read (its size was " +
                   std::to_string(size_) + " when reading began, " + since +
                   ")");
  };
  taken_ += got;
  if (taken_ > size_) throw changed("and it went on past that");
  if (ended && taken_ < size_)
    throw changed(std::to_string(taken_) + " when it ended");
}

namespace {

// Fills the slots from a regular file in turn, each as soon as the caller
// has given it back, until the file ends, a read fails or the caller stops.
void readAhead(InputFile& in, TwoSlots& slots) {
  const size_t n = slots.slotBytes();
  while (unsigned char* buffer = slots.freeSlot()) {
    size_t bytes = 0;
    std::exception_ptr failure;
    try {
      bytes = in.read(buffer, n);
    } catch (...) {
      failure = std::current_exception();
    }
    slots.handOver(bytes, failure);
    if (failure || bytes < n) return;
  }
}

}  // namespace

void readPieces(InputFile& in, size_t n,
                const std::function<void(unsigned char*, size_t)>& take) {
  if (in.sized()) {
    TwoSlots slots(n);
    if (slots.startHelper([&] { readAhead(in, slots); })) {
      for (;;) {
        const TwoSlots::Piece piece = slots.nextPiece();
        if (piece.bytes) take(piece.data, piece.bytes);
        slots.giveBack();
        if (piece.bytes < n) return;
      }
    }
  }
  PieceBuffer buffer = pieceBuffer(n);
  for (;;) {
    const size_t got = in.read(buffer.data(), n);
    if (got) take(buffer.data(), got);
    if (got < n) return;
  }
}
