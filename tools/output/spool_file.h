// SPDX-License-Identifier: BSD-2-Clause
// Where a container sealed from an input of unknown length waits when OUT
// cannot be written again in place (a pipe, a FIFO, a socket, a terminal,
// a file in append mode): the container's head holds the payload length,
// known only at the input's end, so the whole container is written here,
// its head completed, and then copied to OUT. It holds ciphertext only,
// never plaintext. The file is unnamed (O_TMPFILE) in TMPDIR, else /tmp,
// so that nothing is left of it however the command ends; where the file
// system cannot make unnamed files, it is named for the moment between
// making and removing it. It costs the space of one container there.
#ifndef QUARN_TOOLS_SPOOL_FILE_H
#define QUARN_TOOLS_SPOOL_FILE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "output/byte_sink.h"
#include "output/output_file.h"
#include "support/file_descriptor.h"

class SpoolFile final : public ByteSink {
 public:
  // Throws Failure naming the directory.
  SpoolFile();

  void write(const unsigned char* data, size_t n) override;
  // Writes n bytes over those at offset `at`.
  void rewrite(uint64_t at, const unsigned char* data, size_t n);
  uint64_t size() const { return size_; }
  // Copies everything written to `out`, through the n bytes at buffer,
  // telling copied() the bytes of each piece written.
  void copyTo(OutputStream& out, unsigned char* buffer, size_t n,
              const std::function<void(size_t)>& copied);

 private:
  std::string name_;  // for messages
  FileDescriptor fd_;
  uint64_t size_ = 0;
};

#endif  // QUARN_TOOLS_SPOOL_FILE_H
