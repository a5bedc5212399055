// SPDX-License-Identifier: BSD-2-Clause
// Preloaded into the quarn command by its tests: every open with O_TMPFILE
// fails with EOPNOTSUPP, as on a file system that cannot make unnamed
// files, so that the command's named fallback runs. Everything else goes
// to the C library's own openat and open.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

static int refusesTmpfile(int flags) {
  if ((flags & O_TMPFILE) != O_TMPFILE) return 0;
  errno = EOPNOTSUPP;
  return 1;
}

// The mode argument is there only with O_CREAT or O_TMPFILE.
static mode_t modeArgument(int flags, va_list arguments) {
  if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE)
    return va_arg(arguments, mode_t);
  return 0;
}

int openat(int dirfd, const char* path, int flags, ...) {
  static int (*next)(int, const char*, int, ...);
  if (!next)
    next = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  if (refusesTmpfile(flags)) return -1;
  return next(dirfd, path, flags, mode);
}

int open(const char* path, int flags, ...) {
  static int (*next)(const char*, int, ...);
  if (!next) next = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = modeArgument(flags, arguments);
  va_end(arguments);
  if (refusesTmpfile(flags)) return -1;
  return next(path, flags, mode);
}
