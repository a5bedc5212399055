// Reading a command's input whole, within the command's size limits: a
// regular file over the limit is refused from its size before any byte is
// read, and any other input is refused as soon as it goes past the limit.
// The bytes land in one buffer with the room the command needs for its
// result, so that it can work in place.
#ifndef QUARN_TOOLS_INPUT_FILE_H
#define QUARN_TOOLS_INPUT_FILE_H

#include <cstdint>
#include <string>

#include "byte_buffer.h"

struct InputLimits {
  uint64_t maxBytes;  // the longest input the command takes
  // Throws Failure naming the input unless a length of n bytes is usable;
  // must throw for every n over maxBytes. An input that went past maxBytes
  // before its end is checked as kLongerThanAnyInput.
  void (*check)(const std::string& name, uint64_t n);
  // The buffer the command needs for an input of n bytes, at least n.
  uint64_t (*bufferBytes)(uint64_t n);
};

constexpr uint64_t kLongerThanAnyInput = UINT64_MAX;

// The input as messages name it: "standard input" for "-", else the path
// quoted as the shell would.
std::string inputName(const std::string& path);

// All bytes of the file at path, or of standard input for "-", in a buffer
// of at least limits.bufferBytes(size) bytes. Throws Failure naming the
// input (inputName) when it cannot be opened or read, is a directory, is a
// standard input that was closed, or is refused by the limits.
ByteBuffer readInput(const std::string& path, const InputLimits& limits);

#endif  // QUARN_TOOLS_INPUT_FILE_H
