// A command's input, a file or standard input ("-"), read in pieces into
// the caller's buffer, so that an input of any size costs no more memory
// than that buffer. A regular file says how many bytes it holds before any
// is read, so that a command can refuse it from its size.
#ifndef QUARN_TOOLS_INPUT_FILE_H
#define QUARN_TOOLS_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_descriptor.h"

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
  // The bytes read so far.
  uint64_t taken() const { return taken_; }

  // Fills data[0, n) with the next bytes of the input and returns their
  // number: n, or fewer only at the input's end (0 there). Throws Failure.
  size_t read(unsigned char* data, size_t n);

 private:
  std::string name_;
  FileDescriptor owned_;
  int fd_ = -1;
  bool sized_ = false;
  uint64_t size_ = 0;
  uint64_t taken_ = 0;
};

// Reads `in` to its end in pieces of n bytes into buffer (the last piece
// may be shorter) and calls take(bytes) for each piece.
template <class Take>
void readPieces(InputFile& in, unsigned char* buffer, size_t n, Take take) {
  for (;;) {
    const size_t got = in.read(buffer, n);
    if (got) take(got);
    if (got < n) return;
  }
}

#endif  // QUARN_TOOLS_INPUT_FILE_H
