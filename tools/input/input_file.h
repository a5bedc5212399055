// SPDX-License-Identifier: BSD-2-Clause
// A command's input, a file or standard input ("-"), read in pieces into
// the caller's buffer, so that an input of any size costs no more memory
// than that buffer. A regular file says how many bytes it holds before any
// is read, so that a command can refuse it from its size, and is then held
// to that size: one that shrinks or grows while it is read is refused.
#ifndef QUARN_TOOLS_INPUT_FILE_H
#define QUARN_TOOLS_INPUT_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/file_descriptor.h"
#include "support/progress_line.h"

// The input as messages name it: "standard input" for "-", else the path
// quoted as the shell would.
std::string inputName(const std::string& path);

class InputFile {
 public:
  // Opens the file at path, or takes standard input for "-". Throws Failure
  // naming the input when it cannot be opened, is a directory or is a
  // standard input that was closed.
  explicit InputFile(const std::string& path);

  const std::string& name() const { return name_; }
  // Whether the input is a regular file, whose size() is known up front:
  // the bytes it holds from the offset it was found at.
  bool sized() const { return sized_; }
  uint64_t size() const { return size_; }
  // Its permissions and set-ID bits (st_mode & 07777).
  mode_t mode() const { return mode_; }
  // Whether `st` describes the very file this input reads.
  bool isFile(const struct stat& st) const {
    return st.st_dev == device_ && st.st_ino == inode_;
  }

  // Fills data[0, n) with the next bytes of the input and returns their
  // number: n, or fewer only at the input's end (0 there). Throws Failure,
  // also when a sized input turns out to hold more or fewer bytes than
  // size(): it changed size while it was read.
  size_t read(unsigned char* data, size_t n);

  // Adds the bytes of every read from now on to `progress`, as they come
  // in: a stream that dribbles shows its bytes before a piece is full.
  void countIn(ProgressLine& progress) { progress_ = &progress; }

 private:
  size_t readUpTo(unsigned char* data, size_t n);
  void countSized(size_t got, bool ended);

  std::string name_;
  FileDescriptor owned_;
  int fd_ = -1;
  bool sized_ = false;
  uint64_t size_ = 0;
  uint64_t taken_ = 0;  // the bytes of a sized input read so far
  ProgressLine* progress_ = nullptr;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  mode_t mode_ = 0;
};

// Reads `in` to its end in pieces of n bytes (the last may be shorter) and
// calls take(piece, bytes) for each, in order, with the piece in a buffer of
// n bytes (page-aligned, wiped when released) that take may change. A
// regular file is read ahead on a thread of its own, into a second buffer
// while take works on the first, so that reading costs no time of the
// caller's; a stream, which may keep a read waiting for ever, is read in
// turn with take. Rethrows what take or a read throws, once the reading
// has stopped.
void readPieces(InputFile& in, size_t n,
                const std::function<void(unsigned char*, size_t)>& take);

#endif  // QUARN_TOOLS_INPUT_FILE_H
