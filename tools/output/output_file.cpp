// SPDX-License-Identifier: BSD-2-Clause
#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "support/command_errors.h"

namespace {

// The umask can only be read by setting it, so it is read once: a batch
// makes files on several threads, and one of them reading it while another
// has it set to 0 would take 0 for it, and leave it so.
mode_t currentUmask() {
  static const mode_t mask = [] {
    const mode_t was = umask(0);
    umask(was);
    return was;
  }();
  return mask;
}

FileDescriptor openSpecial(OutputTarget& target) {
  return target.opened.valid() ? std::move(target.opened)
                               : openSpecialOutput(target);
}

void closeOrThrow(FileDescriptor& fd, const OutputTarget& target) {
  if (fd.close() != 0)
    throw Failure(describeErrno("cannot write", target.name));
}

void writeInPlace(OutputTarget& target, const unsigned char* data, size_t n) {
  if (target.kind == OutputKind::Descriptor) {
    writeAll(target.descriptor, data, n, target.name);
    return;
  }
  FileDescriptor fd = openSpecial(target);
  writeAll(fd.get(), data, n, target.name);
  closeOrThrow(fd, target);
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

// The complete file gets its mode and goes to disk before it takes its
// place, so that a crash cannot leave OUT empty or partly written where
// the old file was (or beside an original a user then deletes).
void completeFile(int fd, const OutputTarget& target, mode_t mode) {
  if (fchmod(fd, mode) != 0 || fsync(fd) != 0)
    throw Failure(describeErrno("cannot write", target.name));
}

// Whether the descriptor's file can be written at offsets of its own: a
// regular file or block device, not in append mode (where Linux writes
// pwrite()'s bytes at the end).
bool rewritableDescriptor(int fd, uint64_t& start) {
  struct stat st {};
  if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)))
    return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_APPEND)) return false;
  const off_t at = lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  start = static_cast<uint64_t>(at);
  return true;
}

}  // namespace

OutputStream::OutputStream(OutputTarget& target) : target_(target) {
  switch (target.kind) {
    case OutputKind::Descriptor:
      rewritable_ = rewritableDescriptor(target.descriptor, start_);
      break;
    case OutputKind::Special:
      rewritable_ = S_ISBLK(target.existing.st_mode);
      break;
    case OutputKind::Replace:
    case OutputKind::Create:
      rewritable_ = true;
      break;
  }
}

void OutputStream::openOnce() {
  if (fd_ >= 0) return;
  switch (target_.kind) {
    case OutputKind::Descriptor:
      fd_ = target_.descriptor;
      return;
    case OutputKind::Special:
      special_ = openSpecial(target_);
      fd_ = special_.get();
      return;
    case OutputKind::Replace:
    case OutputKind::Create:
      temp_.emplace(target_.dir.get(), target_.name);
      mode_ = target_.newFileMode.value_or(0666 & ~currentUmask());
      if (target_.kind == OutputKind::Replace)
        mode_ = replacementMode(target_.existing,
                                takeOwnership(temp_->fd(), target_.existing));
      fd_ = temp_->fd();
      return;
  }
}

void OutputStream::write(const unsigned char* data, size_t n) {
  if (n == 0) return;
  openOnce();
  writeAll(fd_, data, n, target_.name);
}

void OutputStream::rewrite(uint64_t at, const unsigned char* data, size_t n) {
  if (!rewritable_)
    throw std::logic_error("OutputStream::rewrite on an output that cannot");
  openOnce();
  writeAllAt(fd_, start_ + at, data, n, target_.name);
}

void OutputStream::commit() {
  openOnce();
  switch (target_.kind) {
    case OutputKind::Descriptor:
      return;
    case OutputKind::Special:
      closeOrThrow(special_, target_);
      return;
    case OutputKind::Replace:
    case OutputKind::Create:
      completeFile(fd_, target_, mode_);
      temp_->replace(target_.entry);
      return;
  }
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
  writeAll(temp.fd(), data, n, target.name);
  completeFile(temp.fd(), target, 0600 & ~currentUmask());
  if (!temp.publishNew(target.entry)) throw exists;
}

void writeAll(int fd, const unsigned char* data, size_t n,
              const std::string& name) {
  while (n > 0) {
    const ssize_t put = ::write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot write", name));
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
}

void writeAllAt(int fd, uint64_t at, const unsigned char* data, size_t n,
                const std::string& name) {
  while (n > 0) {
    const ssize_t put = pwrite(fd, data, n, static_cast<off_t>(at));
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot write", name));
    }
    data += put, at += static_cast<uint64_t>(put);
    n -= static_cast<size_t>(put);
  }
}
