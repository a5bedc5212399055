// SPDX-License-Identifier: BSD-2-Clause
// Key files: a regular file holding a key as hex digits, with optional white
// space around them. The library reads QUARN_KEY_FILE with this, and the
// quarn command reads --key-file with it, so both accept and refuse the same
// files.
#ifndef QUARN_KEY_FILE_H
#define QUARN_KEY_FILE_H

#include <cstddef>

namespace quarn::detail {

// A key file holds at most 64 hex digits and some white space; anything
// longer is not a key file.
constexpr size_t kMaxKeyFileBytes = 1024;

enum class KeyFileStatus {
  Ok,
  CannotOpen,   // open() failed; `error` holds errno
  NotRegular,   // a directory, FIFO, device or socket
  CannotRead,   // read() failed; `error` holds errno
  TooLarge,     // more than kMaxKeyFileBytes
  BadContents,  // not exactly 2 * keyLen hex digits
};

struct KeyFileResult {
  KeyFileStatus status;
  int error;  // errno for CannotOpen and CannotRead, else 0
  // The permission bits of the file read, once it was opened; the command
  // warns from them about a key others may read.
  unsigned permissions = 0;
  // BadContents: how many hex digits the file holds when it holds nothing
  // else but white space around them (a key of another length), else 0.
  size_t hexDigits = 0;
};

// Reads the key file at path into key[0, keyLen). Anything but a regular
// file (a directory, FIFO, socket or device) is NotRegular, found before it
// is opened, so a FIFO is refused at once instead of waiting for a writer
// and a device is not opened at all. On any failure key holds zeros. The file's
// text is wiped before returning.
KeyFileResult readKeyFile(const char* path, unsigned char* key, size_t keyLen);

// The key file QUARN_KEY_FILE names, or null when it is unset or empty. Read
// with secure_getenv: a setuid or capability-raised process ignores the
// variable, so the user who starts it cannot choose the file that becomes
// its key. The library and the command both take the name from here.
const char* keyFilePathFromEnvironment();

}  // namespace quarn::detail

#endif  // QUARN_KEY_FILE_H
