// SPDX-License-Identifier: BSD-2-Clause
#include "output/spool_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "output/unnamed_files.h"
#include "support/command_errors.h"
#include "support/shell_quoting.h"

namespace {

// TMPDIR as the user set it; a privileged process takes /tmp, as it takes
// none of its caller's environment.
std::string spoolDirectory() {
  const char* dir = secure_getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// An unnamed file where the file system makes them; else a named one,
// removed at once. Returns -1 with errno set.
int openUnnamed(const std::string& dir) {
  const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || !unnamedFilesRefused(errno)) return fd;
  std::string name = dir + "/.quarn-spool-XXXXXX";
  const int named = mkostemp(name.data(), O_CLOEXEC);
  if (named >= 0) unlink(name.c_str());
  return named;
}

}  // namespace

SpoolFile::SpoolFile() {
  const std::string dir = spoolDirectory();
  name_ = "a temporary copy of the container in " + quoteForMessage(dir);
  fd_ = FileDescriptor(openUnnamed(dir));
  if (!fd_.valid()) throw Failure(describeErrno("cannot make", name_));
}

void SpoolFile::write(const unsigned char* data, size_t n) {
  writeAll(fd_.get(), data, n, name_);
  size_ += n;
}

void SpoolFile::rewrite(uint64_t at, const unsigned char* data, size_t n) {
  writeAllAt(fd_.get(), at, data, n, name_);
}

void SpoolFile::copyTo(OutputStream& out, unsigned char* buffer, size_t n,
                       const std::function<void(size_t)>& copied) {
  for (uint64_t at = 0; at < size_;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(n, size_ - at));
    const ssize_t got = pread(fd_.get(), buffer, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got == 0) errno = EIO;  // it cannot have shrunk: nobody else has it
    if (got <= 0) throw Failure(describeErrno("cannot read", name_));
    out.write(buffer, static_cast<size_t>(got));
    copied(static_cast<size_t>(got));
    at += static_cast<uint64_t>(got);
  }
}
