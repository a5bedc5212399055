// Writing a command's output to its target (output_target.h).
//
// A descriptor or special file is written in place. A regular file is
// replaced atomically: the bytes go to a temporary file beside it, which
// takes the old file's mode, owner and group (as far as the process may
// set them) and is renamed over it once complete, so OUT is either the old
// file or the whole new one. Other hard links to the old file keep the old
// contents. A new file is made the same way and gets mode 0666 less the
// umask.
#ifndef QUARN_TOOLS_OUTPUT_FILE_H
#define QUARN_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <string>

#include "output_target.h"

// Throws Failure naming the output; a regular or new OUT is then as it was.
void writeOutput(OutputTarget& target, const unsigned char* data, size_t n);

// For a key: a new file of mode 0600 (less the umask), or a descriptor or
// special file written in place; an existing regular file is refused
// (Failure) before anything is written.
void writeKeyOutput(OutputTarget& target, const unsigned char* data, size_t n);

// Writes all of data[0, n) to fd, retrying short and interrupted writes.
// Throws Failure naming `name`.
void writeAll(int fd, const unsigned char* data, size_t n,
              const std::string& name);

#endif  // QUARN_TOOLS_OUTPUT_FILE_H
