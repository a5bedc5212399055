#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "command_errors.h"
#include "file_descriptor.h"
#include "shell_quoting.h"
#include "standard_streams.h"

namespace {

constexpr size_t kFirstRoom = 64 * 1024;
constexpr size_t kProbeBytes = 4096;

// One read() into data[0, n), retried when interrupted.
size_t readSome(int fd, unsigned char* data, size_t n,
                const std::string& name) {
  for (;;) {
    const ssize_t got = read(fd, data, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) throw Failure(describeErrno("cannot read", name));
  }
}

// Appends what fd holds to buffer until the end or until buffer holds
// `most` bytes. A full buffer grows only once a small read shows there is
// more, so an input sized in advance is read into exactly its room.
void readUpTo(int fd, const std::string& name, ByteBuffer& buffer,
              uint64_t most) {
  while (buffer.size() < most) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(most - buffer.size(), SIZE_MAX));
    if (buffer.size() == buffer.capacity()) {
      unsigned char probe[kProbeBytes];
      const size_t got =
          readSome(fd, probe, std::min(want, sizeof probe), name);
      if (got == 0) return;
      buffer.reserve(std::max(kFirstRoom, 2 * buffer.capacity()));
      std::copy(probe, probe + got, buffer.data() + buffer.size());
      buffer.resize(buffer.size() + got);
      continue;
    }
    const size_t room = std::min(want, buffer.capacity() - buffer.size());
    const size_t got = readSome(fd, buffer.data() + buffer.size(), room, name);
    if (got == 0) return;
    buffer.resize(buffer.size() + got);
  }
}

// The bytes a regular file holds from the descriptor's offset on.
uint64_t bytesLeft(int fd, const struct stat& st) {
  const off_t at = std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0);
  return st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
}

ByteBuffer readOpenInput(int fd, const std::string& name,
                         const InputLimits& limits) {
  struct stat st;
  if (fstat(fd, &st) != 0) throw Failure(describeErrno("cannot read", name));
  if (S_ISDIR(st.st_mode))
    throw Failure("cannot read " + name + ": it is a directory");
  ByteBuffer buffer;
  if (S_ISREG(st.st_mode)) {
    const uint64_t size = bytesLeft(fd, st);
    limits.check(name, size);
    buffer.reserve(limits.bufferBytes(size));
  }
  readUpTo(fd, name, buffer, limits.maxBytes + 1);
  limits.check(name, buffer.size() > limits.maxBytes ? kLongerThanAnyInput
                                                     : buffer.size());
  buffer.reserve(limits.bufferBytes(buffer.size()));
  return buffer;
}

}  // namespace

std::string inputName(const std::string& path) {
  return path == "-" ? "standard input" : quoteForMessage(path);
}

ByteBuffer readInput(const std::string& path, const InputLimits& limits) {
  const std::string name = inputName(path);
  if (path == "-") {
    if (isClosedStandardStream(STDIN_FILENO))
      throw Failure("cannot read " + name + ": it is closed");
    return readOpenInput(STDIN_FILENO, name, limits);
  }
  const FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw Failure(describeErrno("cannot open", name));
  return readOpenInput(fd.get(), name, limits);
}
