#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "command_errors.h"
#include "temporary_file.h"

namespace {

mode_t currentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

void writeInPlace(OutputTarget& target, const unsigned char* data, size_t n) {
  if (target.kind == OutputKind::Descriptor) {
    writeAll(target.descriptor, data, n, target.name);
    return;
  }
  FileDescriptor fd = target.opened.valid() ? std::move(target.opened)
                                            : openSpecialOutput(target);
  writeAll(fd.get(), data, n, target.name);
  if (fd.close() != 0)
    throw Failure(describeErrno("cannot write", target.name));
}

// Gives fd the owner and group of the old file where the process may (an
// ordinary user may not give a file away), else its group, else neither.
// True when both were given.
bool takeOwnership(int fd, const struct stat& old) {
  if (fchown(fd, old.st_uid, old.st_gid) == 0) return true;
  static_cast<void>(fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0);
  return false;
}

// The old file's permissions; the set-user-ID and set-group-ID bits only
// when the owner and group are the old ones too.
mode_t replacementMode(const struct stat& old, bool ownershipKept) {
  const mode_t setId = S_ISUID | S_ISGID;
  return old.st_mode & (ownershipKept ? 07777 : 07777 & ~setId);
}

void fill(TemporaryFile& temp, const OutputTarget& target,
          const unsigned char* data, size_t n, mode_t mode) {
  writeAll(temp.fd(), data, n, target.name);
  if (fchmod(temp.fd(), mode) != 0 || fsync(temp.fd()) != 0)
    throw Failure(describeErrno("cannot write", target.name));
}

}  // namespace

void writeOutput(OutputTarget& target, const unsigned char* data, size_t n) {
  if (target.kind == OutputKind::Descriptor ||
      target.kind == OutputKind::Special) {
    writeInPlace(target, data, n);
    return;
  }
  TemporaryFile temp(target.dir.get(), target.name);
  mode_t mode = 0666 & ~currentUmask();
  if (target.kind == OutputKind::Replace)
    mode = replacementMode(target.existing,
                           takeOwnership(temp.fd(), target.existing));
  fill(temp, target, data, n, mode);
  temp.replace(target.entry);
}

void writeKeyOutput(OutputTarget& target, const unsigned char* data, size_t n) {
  const Failure exists(target.name +
                       " already exists; not replacing a key file");
  if (target.kind == OutputKind::Replace) throw exists;
  if (target.kind != OutputKind::Create) {
    writeInPlace(target, data, n);
    return;
  }
  TemporaryFile temp(target.dir.get(), target.name);
  fill(temp, target, data, n, 0600 & ~currentUmask());
  if (!temp.publishNew(target.entry)) throw exists;
}

void writeAll(int fd, const unsigned char* data, size_t n,
              const std::string& name) {
  while (n > 0) {
    const ssize_t put = write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot write", name));
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
}
