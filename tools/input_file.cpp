#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "command_errors.h"

namespace {

void readAll(int fd, const std::string& name, std::vector<unsigned char>& out) {
  unsigned char buf[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot read", name));
    }
    out.insert(out.end(), buf, buf + got);
  }
}

void readOpenFile(int fd, const std::string& path,
                  std::vector<unsigned char>& out) {
  struct stat st;
  const bool known = fstat(fd, &st) == 0;
  if (known && S_ISDIR(st.st_mode))
    throw Failure("cannot read " + path + ": it is a directory");
  if (known && S_ISREG(st.st_mode))
    out.reserve(static_cast<size_t>(st.st_size));
  readAll(fd, path, out);
}

}  // namespace

std::vector<unsigned char> readInput(const std::string& path) {
  std::vector<unsigned char> data;
  if (path == "-") {
    readAll(STDIN_FILENO, "standard input", data);
    return data;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(describeErrno("cannot open", path));
  try {
    readOpenFile(fd, path, data);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return data;
}
