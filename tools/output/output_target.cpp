// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_target.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "support/command_errors.h"
#include "support/shell_quoting.h"
#include "support/standard_streams.h"

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

[[noreturn]] void fail(const OutputTarget& target) {
  throw Failure(describeErrno("cannot write", target.name));
}

[[noreturn]] void failWith(const OutputTarget& target, int error) {
  errno = error;
  fail(target);
}

[[noreturn]] void refuseReplaced(const OutputTarget& target) {
  throw Failure("cannot write " + target.name +
                ": it was replaced after it was checked; nothing written");
}

// N as the kernel's /proc takes it: a plain decimal number within int, no
// sign, no leading zero.
bool parseDescriptorNumber(const std::string& digits, int& fd) {
  if (digits.empty() || digits.size() > 10) return false;
  if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
  if (digits[0] == '0' && digits.size() > 1) return false;
  const unsigned long long value = std::stoull(digits);
  if (value > INT_MAX) return false;
  fd = static_cast<int>(value);
  return true;
}

enum class DescriptorName { None, Valid, Malformed };

// Whether path is a name shells and /proc give a descriptor.
DescriptorName descriptorNamed(const std::string& path, int& fd) {
  if (path == "/dev/stdout" || path == "/dev/stderr") {
    fd = path == "/dev/stdout" ? STDOUT_FILENO : STDERR_FILENO;
    return DescriptorName::Valid;
  }
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = std::strlen(prefix);
    if (path.compare(0, n, prefix) != 0) continue;
    return parseDescriptorNumber(path.substr(n), fd)
               ? DescriptorName::Valid
               : DescriptorName::Malformed;
  }
  return DescriptorName::None;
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

// Moves the target to the directory `path` is in, looked up from `base`
// (an absolute path ignores it), and to its entry there.
void enter(OutputTarget& target, int base, const std::string& path) {
  FileDescriptor dir(openat(base, directoryOf(path).c_str(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) fail(target);
  target.dir = std::move(dir);
  target.entry = entryOf(path);
  if (target.entry.empty()) failWith(target, EISDIR);
}

// In a sticky world-writable directory (such as /tmp) anybody may make a
// name, so what is found there is used only when it belongs to the caller
// or to the directory's owner. The kernel keeps this rule for links it
// follows (fs.protected_symlinks) and for regular files and FIFOs opened
// with O_CREAT (fs.protected_regular, fs.protected_fifos); the command
// keeps it for every file it would follow, replace or write in place,
// whatever those settings, so that nobody can plant a link that leads the
// output to a file of the caller's, or a file whose owner would be given
// the output.
void refusePlantedByOthers(const OutputTarget& target,
                           const struct stat& found) {
  struct stat dir {};
  if (fstat(target.dir.get(), &dir) != 0) fail(target);
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  if (!shared || found.st_uid == geteuid() || found.st_uid == dir.st_uid)
    return;
  const bool link = S_ISLNK(found.st_mode);
  throw Failure("cannot write " + target.name + ": " +
                (link ? "a symbolic link" : "the file") + " " +
                quoteForMessage(target.entry) + " belongs to user ID " +
                std::to_string(found.st_uid) +
                ", and in a sticky world-writable directory " +
                (link ? "a link is followed" : "a file is written") +
                " only when it belongs to you or to the directory's owner");
}

// The contents of the link `node`, held open, once it may be followed.
std::string readLink(const OutputTarget& target, const FileDescriptor& node) {
  refusePlantedByOthers(target, target.existing);
  std::string text(PATH_MAX, '\0');
  const ssize_t n = readlinkat(node.get(), "", text.data(), text.size());
  if (n <= 0) fail(target);
  text.resize(static_cast<size_t>(n));
  return text;
}

void useDescriptor(OutputTarget& target, int fd) {
  if (isClosedStandardStream(fd))
    throw Failure("cannot write " + target.name + ": it is closed");
  if (fcntl(fd, F_GETFD) < 0) fail(target);
  target.kind = OutputKind::Descriptor;
  target.descriptor = fd;
  target.terminal = isatty(fd);
}

// The file held keeps its inode number from being given to another file,
// so a later look can tell it from anything put in its place. A character
// device may be a terminal, which only an open descriptor can tell; other
// special files are opened when the output is ready.
void useSpecial(OutputTarget& target, FileDescriptor node) {
  target.kind = OutputKind::Special;
  target.held = std::move(node);
  if (!S_ISCHR(target.existing.st_mode)) return;
  target.opened = openSpecialOutput(target);
  target.terminal = isatty(target.opened.get());
}

// What the target's entry holds, without following a link, held open (a
// path-only descriptor) with its status in target.existing; an invalid
// descriptor when nothing has that name.
FileDescriptor lookAt(OutputTarget& target) {
  FileDescriptor node(openat(target.dir.get(), target.entry.c_str(),
                             O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!node.valid() && errno != ENOENT) fail(target);
  if (node.valid() && fstat(node.get(), &target.existing) != 0) fail(target);
  return node;
}

// Fills in the target for the file `node`, which is not a link.
void settle(OutputTarget& target, FileDescriptor node) {
  const mode_t type = target.existing.st_mode & S_IFMT;
  if (type == S_IFDIR) failWith(target, EISDIR);
  refusePlantedByOthers(target, target.existing);
  if (type == S_IFREG)
    target.kind = OutputKind::Replace;
  else
    useSpecial(target, std::move(node));
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT) && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// The target's entry opened with `flags` without following a link, if it
// is still the file that was found.
FileDescriptor openFound(const OutputTarget& target, int flags) {
  FileDescriptor fd(openat(target.dir.get(), target.entry.c_str(),
                           flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() && errno != ELOOP) fail(target);
  struct stat now {};
  if (fd.valid() && fstat(fd.get(), &now) != 0) fail(target);
  if (!fd.valid() || !sameFile(now, target.existing)) refuseReplaced(target);
  return fd;
}

// connect() takes a path and follows links in it; the /proc name of a
// descriptor of the socket found leads to exactly that socket.
FileDescriptor connectToFound(const OutputTarget& target) {
  const FileDescriptor node = openFound(target, O_PATH);
  const std::string path = "/proc/self/fd/" + std::to_string(node.get());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) fail(target);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
              sizeof address) == 0)
    return fd;
  if (errno == ENOENT)
    throw Failure("cannot write " + target.name +
                  ": writing to a socket needs /proc mounted");
  fail(target);
}

}  // namespace

OutputTarget resolveOutput(const std::string& name) {
  OutputTarget target;
  if (name == "-") {
    target.name = "standard output";
    useDescriptor(target, STDOUT_FILENO);
    return target;
  }
  target.name = quoteForMessage(name);
  int fd = -1;
  const DescriptorName named = descriptorNamed(name, fd);
  if (named == DescriptorName::Malformed)
    throw UsageError("OUT " + target.name +
                     ": a descriptor's number is plain decimal, from 0 to " +
                     std::to_string(INT_MAX) + " without sign or leading zero");
  if (named == DescriptorName::Valid) {
    useDescriptor(target, fd);
    return target;
  }
  enter(target, AT_FDCWD, name);
  for (int links = 0; links <= kMaxLinks; ++links) {
    FileDescriptor node = lookAt(target);
    if (!node.valid()) {
      target.kind = OutputKind::Create;
      return target;
    }
    if (!S_ISLNK(target.existing.st_mode)) {
      settle(target, std::move(node));
      return target;
    }
    const std::string text = readLink(target, node);
    if (text[0] == '/' && descriptorNamed(text, fd) == DescriptorName::Valid) {
      useDescriptor(target, fd);
      return target;
    }
    enter(target, target.dir.get(), text);
  }
  failWith(target, ELOOP);
}

FileDescriptor openSpecialOutput(const OutputTarget& target) {
  if (S_ISSOCK(target.existing.st_mode)) return connectToFound(target);
  return openFound(target, O_WRONLY | O_NOCTTY);
}
