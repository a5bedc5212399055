#include "output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "command_errors.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// The descriptor a name stands for, as shells and the kernel's /proc treat
// these names, or -1.
int descriptorNamed(const std::string& path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0 || path.size() == n) continue;
    if (path.find_first_not_of("0123456789", n) != std::string::npos) continue;
    return std::atoi(path.c_str() + n);
  }
  return -1;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string entryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path a symbolic link's contents name, taken relative to the link's
// own directory.
std::string linkTarget(const std::string& link, const std::string& name) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = readlink(link.c_str(), target.data(), target.size());
  if (n < 0) throw Failure(describeErrno("cannot write", name));
  target.resize(static_cast<size_t>(n));
  if (target[0] == '/') return target;
  return directoryOf(link) + "/" + target;
}

void openDirectory(OutputTarget& target, const std::string& path) {
  target.dir = FileDescriptor(
      open(directoryOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target.dir.valid())
    throw Failure(describeErrno("cannot write", target.name));
  target.entry = entryOf(path);
}

void useDescriptor(OutputTarget& target, int fd) {
  if (fcntl(fd, F_GETFD) < 0)
    throw Failure(describeErrno("cannot write", target.name));
  target.kind = OutputKind::Descriptor;
  target.descriptor = fd;
  target.terminal = isatty(fd);
}

// A character device may be a terminal, which only an open descriptor can
// tell; other special files are opened when the output is ready.
void useSpecial(OutputTarget& target, const std::string& path) {
  target.kind = OutputKind::Special;
  target.path = path;
  if (!S_ISCHR(target.existing.st_mode)) return;
  target.opened =
      FileDescriptor(open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!target.opened.valid())
    throw Failure(describeErrno("cannot write", target.name));
  target.terminal = isatty(target.opened.get());
}

// Fills in the target for the file `path` leads to; false when path is a
// symbolic link, which the caller follows.
bool settle(OutputTarget& target, const std::string& path) {
  if (const int fd = descriptorNamed(path); fd >= 0) {
    useDescriptor(target, fd);
    return true;
  }
  if (lstat(path.c_str(), &target.existing) != 0) {
    if (errno != ENOENT)
      throw Failure(describeErrno("cannot write", target.name));
    target.kind = OutputKind::Create;
    openDirectory(target, path);
    return true;
  }
  const mode_t type = target.existing.st_mode & S_IFMT;
  if (type == S_IFLNK) return false;
  if (type == S_IFDIR) {
    errno = EISDIR;
    throw Failure(describeErrno("cannot write", target.name));
  }
  if (type == S_IFREG) {
    target.kind = OutputKind::Replace;
    openDirectory(target, path);
  } else {
    useSpecial(target, path);
  }
  return true;
}

}  // namespace

OutputTarget resolveOutput(const std::string& name) {
  OutputTarget target;
  target.name = name;
  if (name == "-") {
    target.name = "standard output";
    useDescriptor(target, STDOUT_FILENO);
    return target;
  }
  std::string path = name;
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (settle(target, path)) return target;
    path = linkTarget(path, name);
  }
  errno = ELOOP;
  throw Failure(describeErrno("cannot write", name));
}
