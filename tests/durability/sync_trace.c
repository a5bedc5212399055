// SPDX-License-Identifier: BSD-2-Clause
// Preloaded into a program (LD_PRELOAD) to record, in the order they were
// made, the calls that decide whether a file it writes is durable: the
// writes to regular files and the fsync and fdatasync of any file, by the
// file's device and inode, and each rename or link that gives a file a
// name, by the file's inode and the new name's absolute path. Every call is
// handed on to the C library unchanged. The log goes to the file named by
// QUARN_SYNC_TRACE_LOG, one line per call:
//
//   write DEV:INO
//   sync DEV:INO
//   name DEV:INO PATH
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

static int logFd = -2;  // -2: not opened yet, -1: no log

// The log's lines are written with the system call itself, which no
// function here interposes.
static void note(const char* format, ...) {
  if (logFd == -2) {
    const char* path = getenv("QUARN_SYNC_TRACE_LOG");
    logFd = path ? (int)syscall(SYS_openat, AT_FDCWD, path,
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)
                 : -1;
  }
  if (logFd < 0) return;
  char line[PATH_MAX + 64];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0 && (size_t)n < sizeof line) syscall(SYS_write, logFd, line, n);
}

static void noteFile(const char* event, const struct stat* st) {
  note("%s %lu:%lu\n", event, (unsigned long)st->st_dev,
       (unsigned long)st->st_ino);
}

static void noteDescriptor(const char* event, int fd, int regularOnly) {
  struct stat st;
  if (fd == logFd || fstat(fd, &st) != 0) return;
  if (regularOnly && !S_ISREG(st.st_mode)) return;
  noteFile(event, &st);
}

// The absolute path of `name` taken relative to the directory open at dirFd.
static int absolutePath(int dirFd, const char* name, char* out, size_t size) {
  if (name[0] == '/') return snprintf(out, size, "%s", name) < (int)size;
  char dir[PATH_MAX];
  if (dirFd == AT_FDCWD) {
    if (!getcwd(dir, sizeof dir)) return 0;
  } else {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirFd);
    const ssize_t n = readlink(link, dir, sizeof dir - 1);
    if (n < 0) return 0;
    dir[n] = '\0';
  }
  return snprintf(out, size, "%s/%s", dir, name) < (int)size;
}

// The file that oldName names, as linkat with `flags` finds it.
static int sourceFile(int dirFd, const char* oldName, int flags,
                      struct stat* st) {
  if ((flags & AT_EMPTY_PATH) && oldName[0] == '\0') return fstat(dirFd, st);
  return fstatat(dirFd, oldName, st,
                 (flags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW);
}

static void noteName(const struct stat* file, int dirFd, const char* name) {
  char path[PATH_MAX];
  if (!absolutePath(dirFd, name, path, sizeof path)) return;
  note("name %lu:%lu %s\n", (unsigned long)file->st_dev,
       (unsigned long)file->st_ino, path);
}

ssize_t write(int fd, const void* data, size_t n) {
  noteDescriptor("write", fd, 1);
  return REAL(write)(fd, data, n);
}

ssize_t pwrite(int fd, const void* data, size_t n, off_t at) {
  noteDescriptor("write", fd, 1);
  return REAL(pwrite)(fd, data, n, at);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  noteDescriptor("write", fd, 1);
  return REAL(writev)(fd, pieces, count);
}

int fsync(int fd) {
  const int done = REAL(fsync)(fd);
  if (done == 0) noteDescriptor("sync", fd, 0);
  return done;
}

int fdatasync(int fd) {
  const int done = REAL(fdatasync)(fd);
  if (done == 0) noteDescriptor("sync", fd, 0);
  return done;
}

int renameat2(int oldDir, const char* oldName, int newDir, const char* newName,
              unsigned int flags) {
  struct stat file;
  const int found = fstatat(oldDir, oldName, &file, AT_SYMLINK_NOFOLLOW) == 0;
  const int done = REAL(renameat2)(oldDir, oldName, newDir, newName, flags);
  if (done == 0 && found) noteName(&file, newDir, newName);
  return done;
}

int renameat(int oldDir, const char* oldName, int newDir, const char* newName) {
  return renameat2(oldDir, oldName, newDir, newName, 0);
}

int rename(const char* oldName, const char* newName) {
  return renameat2(AT_FDCWD, oldName, AT_FDCWD, newName, 0);
}

int linkat(int oldDir, const char* oldName, int newDir, const char* newName,
           int flags) {
  struct stat file;
  const int found = sourceFile(oldDir, oldName, flags, &file) == 0;
  const int done = REAL(linkat)(oldDir, oldName, newDir, newName, flags);
  if (done == 0 && found) noteName(&file, newDir, newName);
  return done;
}

int link(const char* oldName, const char* newName) {
  return linkat(AT_FDCWD, oldName, AT_FDCWD, newName, 0);
}
