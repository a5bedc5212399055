// SPDX-License-Identifier: BSD-2-Clause
// Writing a command's output to its target (output_target.h), as it is
// made, piece by piece.
//
// A descriptor or special file is written in place, from the first bytes
// on. A regular file is replaced atomically: the bytes go to a temporary
// file beside it, which takes the old file's mode, owner and group (as far
// as the process may set them) and is renamed over it once the command
// commits the output, so OUT is either the old file or the whole new one,
// and an output abandoned halfway (a failure, an exception, a signal) never
// reaches it. Other hard links to the old file keep the old contents. A new
// file is made the same way and gets mode 0666 less the umask, or the mode
// the target names (newFileMode).
#ifndef QUARN_TOOLS_OUTPUT_FILE_H
#define QUARN_TOOLS_OUTPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "output/byte_sink.h"
#include "output/output_target.h"
#include "output/temporary_file.h"
#include "support/file_descriptor.h"

class OutputStream final : public ByteSink {
 public:
  // Nothing is opened or made yet: a special file is opened, and the
  // temporary file made, with the first bytes or the commit.
  explicit OutputStream(OutputTarget& target);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Opens a special file, or makes the temporary file, if not yet done.
  void prepare() override { openOnce(); }
  // Appends n bytes. Throws Failure naming the output. Once prepare() has
  // run, it may be called from another thread than the stream's.
  void write(const unsigned char* data, size_t n) override;

  // Whether bytes already written can be written again where they are: a
  // regular or new OUT (its temporary file), a block device, or a
  // descriptor of a regular file that is not in append mode.
  bool rewritable() const { return rewritable_; }
  // Writes n bytes over those at offset `at` of what this stream wrote; only
  // when rewritable(). Throws Failure.
  void rewrite(uint64_t at, const unsigned char* data, size_t n);

  // The output is complete: a regular or new OUT is written to disk
  // (fsync) and takes its place, a special file is closed. Throws Failure;
  // a regular or new OUT is then as it was.
  void commit();

 private:
  void openOnce();

  OutputTarget& target_;
  int fd_ = -1;
  uint64_t start_ = 0;  // where the stream began in a descriptor
  bool rewritable_ = false;
  FileDescriptor special_;
  std::optional<TemporaryFile> temp_;
  mode_t mode_ = 0;  // the temporary file's mode once complete
};

// For a key: a new file of mode 0600 (less the umask), or a descriptor or
// special file written in place; an existing regular file is refused
// (Failure) before anything is written.
void writeKeyOutput(OutputTarget& target, const unsigned char* data, size_t n);

// Writes all of data[0, n) to fd, retrying short and interrupted writes.
// Throws Failure naming `name`.
void writeAll(int fd, const unsigned char* data, size_t n,
              const std::string& name);

// The same at offset `at` of fd, which it leaves where it was.
void writeAllAt(int fd, uint64_t at, const unsigned char* data, size_t n,
                const std::string& name);

#endif  // QUARN_TOOLS_OUTPUT_FILE_H
