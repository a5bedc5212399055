#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "command_errors.h"
#include "shell_quoting.h"
#include "standard_streams.h"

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
    if (!owned_.valid()) throw Failure(describeErrno("cannot open", name_));
    fd_ = owned_.get();
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) throw Failure(describeErrno("cannot read", name_));
  if (S_ISDIR(st.st_mode))
    throw Failure("cannot read " + name_ + ": it is a directory");
  sized_ = S_ISREG(st.st_mode);
  if (sized_) size_ = bytesLeft(fd_, st);
}

// Pipes and terminals give what they hold at the moment, so a piece may
// take several reads.
size_t InputFile::read(unsigned char* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, data + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot read", name_));
    }
    got += static_cast<size_t>(r);
  }
  taken_ += got;
  return got;
}
