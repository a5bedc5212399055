// SPDX-License-Identifier: BSD-2-Clause
// Where a command's output goes as it is made: OUT (output_file.h) or a
// spool file (spool_file.h), written from the thread of write_behind.h.
#ifndef QUARN_TOOLS_BYTE_SINK_H
#define QUARN_TOOLS_BYTE_SINK_H

#include <cstddef>

class ByteSink {
 public:
  // Called on the command's own thread before the first bytes are written,
  // so that whatever they need (a special file opened, a temporary file
  // made and recorded for the signal handler) is done there.
  virtual void prepare() {}
  // Appends n bytes; may run on another thread. Throws Failure.
  virtual void write(const unsigned char* data, size_t n) = 0;

 protected:
  ~ByteSink() = default;
};

#endif  // QUARN_TOOLS_BYTE_SINK_H
