// SPDX-License-Identifier: BSD-2-Clause
// When an unnamed file (O_TMPFILE) cannot be had and a named one must do.
#ifndef QUARN_TOOLS_UNNAMED_FILES_H
#define QUARN_TOOLS_UNNAMED_FILES_H

#include <cerrno>

// Whether an O_TMPFILE open failed only because the file system (or the
// kernel) makes no unnamed files there, so that a named one will do.
// O_TMPFILE carries O_DIRECTORY: kernels without it say EISDIR.
inline bool unnamedFilesRefused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

#endif  // QUARN_TOOLS_UNNAMED_FILES_H
