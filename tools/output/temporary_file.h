// SPDX-License-Identifier: BSD-2-Clause
// The temporary file an output is written to before it takes its place, in
// the output's directory, mode 0600 (less the umask) while it is written.
// It is made unnamed (O_TMPFILE) and linked under a name only once it is
// complete, so that a process killed by SIGKILL, which cannot be caught,
// leaves nothing: the kernel frees the unnamed file. Where the file system
// cannot make unnamed files (or /proc, through which one is named, is not
// mounted), it is made as ".quarn-XXXXXX" from the start. Its short name
// works beside any valid output name.
//
// Up to kMaxTemporaryFiles exist at a time, one for each output a batch
// writes at once, on threads of their own. A failure, an exception or a
// signal that ends the process (SIGKILL aside) removes the named ones too,
// so an interrupted run leaves every directory as it was.
#ifndef QUARN_TOOLS_TEMPORARY_FILE_H
#define QUARN_TOOLS_TEMPORARY_FILE_H

#include <cstddef>
#include <string>

#include "support/file_descriptor.h"
#include "support/job_count.h"

// How many temporary files may exist at once: a job writes one at a time.
constexpr size_t kMaxTemporaryFiles = kMaxJobs;

struct PendingSlot;

// For every catchable signal whose default action ends the process and that
// the caller has not set to be ignored or handled, installs a handler that
// removes the temporary file and then ends the process by that signal.
// Call once, before the first TemporaryFile.
void removeTemporaryFileOnSignals();

class TemporaryFile {
 public:
  // Creates the file in the directory open at dirFd. `output` names the
  // output in messages. Throws Failure; std::logic_error when
  // kMaxTemporaryFiles exist already.
  TemporaryFile(int dirFd, const std::string& output);
  // Removes the file unless it took its place.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_.get(); }

  // Closes the file and renames it to `name` in its directory, replacing
  // whatever file has that name. Throws Failure.
  void replace(const std::string& name);
  // Closes the file and gives it `name` in its directory only if nothing
  // has that name yet; false (and the file removed) when something has.
  // Throws Failure.
  bool publishNew(const std::string& name);

 private:
  [[noreturn]] void fail();
  void closeOrThrow();
  bool linkNew(const std::string& name);

  int dirFd_;
  std::string output_;
  PendingSlot* slot_;  // the signal handler's record of this file
  FileDescriptor fd_;
  bool unnamed_ = false;
};

#endif  // QUARN_TOOLS_TEMPORARY_FILE_H
