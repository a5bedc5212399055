// SPDX-License-Identifier: BSD-2-Clause
#include "keys/key_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "keys/hex.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

// Reads fd to its end into buf, which holds cap bytes. Returns the length,
// -1 on a read error (errno set), or -2 when the text does not fit.
ssize_t readAllBounded(int fd, char* buf, size_t cap) {
  size_t len = 0;
  for (;;) {
    const ssize_t got = read(fd, buf + len, cap - len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return static_cast<ssize_t>(len);
    len += static_cast<size_t>(got);
    if (len == cap) {
      char extra;
      ssize_t more;
      do more = read(fd, &extra, 1);
      while (more < 0 && errno == EINTR);
      if (more == 0) return static_cast<ssize_t>(len);
      if (more < 0) return -1;
      return -2;
    }
  }
}

// The hex digits text[0, len) holds when it holds nothing else but white
// space around them, else 0.
size_t countHexDigits(const char* text, size_t len) {
  while (len > 0 && isHexSpace(text[0])) ++text, --len;
  while (len > 0 && isHexSpace(text[len - 1])) --len;
  for (size_t i = 0; i < len; ++i)
    if (hexDigitValue(text[i]) < 0) return 0;
  return len;
}

KeyFileResult readOpenKeyFile(int fd, unsigned char* key, size_t keyLen) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {KeyFileStatus::CannotRead, errno};
  KeyFileResult result = {KeyFileStatus::Ok, 0};
  result.permissions = st.st_mode & 07777;
  if (!S_ISREG(st.st_mode)) {
    result.status = KeyFileStatus::NotRegular;
    return result;
  }
  SecretArray<char, kMaxKeyFileBytes> text;
  const ssize_t got = readAllBounded(fd, text.data(), text.size());
  if (got == -1) return {KeyFileStatus::CannotRead, errno};
  if (got == -2) {
    result.status = KeyFileStatus::TooLarge;
  } else if (!parseHexBytes(text.data(), static_cast<size_t>(got), key,
                            keyLen)) {
    result.status = KeyFileStatus::BadContents;
    result.hexDigits = countHexDigits(text.data(), static_cast<size_t>(got));
  }
  return result;
}

// Whether path names something that is there but no regular file. Such a
// file is refused without being opened: opening a socket fails (ENXIO), and
// opening a device may do what the device does on open, or fail for a
// reason of the device's (ENXIO, ENODEV), none of which is the reason.
bool namesOtherThanRegularFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISREG(st.st_mode);
}

// Without blocking: a FIFO put in the file's place after the look at its
// name opens at once, and the look at the open file refuses it.
KeyFileResult openAndRead(const char* path, unsigned char* key, size_t keyLen) {
  if (namesOtherThanRegularFile(path)) return {KeyFileStatus::NotRegular, 0};
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {KeyFileStatus::CannotOpen, errno};
  const KeyFileResult result = readOpenKeyFile(fd, key, keyLen);
  close(fd);
  return result;
}

}  // namespace

KeyFileResult readKeyFile(const char* path, unsigned char* key, size_t keyLen) {
  const KeyFileResult result = openAndRead(path, key, keyLen);
  if (result.status != KeyFileStatus::Ok) secureWipe(key, keyLen);
  return result;
}

const char* keyFilePathFromEnvironment() {
  const char* path = secure_getenv("QUARN_KEY_FILE");
  return path && *path ? path : nullptr;
}

}  // namespace quarn::detail
