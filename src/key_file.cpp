#include "key_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex.h"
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

KeyFileResult readOpenKeyFile(int fd, unsigned char* key, size_t keyLen) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {KeyFileStatus::CannotRead, errno};
  if (!S_ISREG(st.st_mode)) return {KeyFileStatus::NotRegular, 0};
  SecretArray<char, kMaxKeyFileBytes> text;
  const ssize_t got = readAllBounded(fd, text.data(), text.size());
  if (got == -1) return {KeyFileStatus::CannotRead, errno};
  if (got == -2) return {KeyFileStatus::TooLarge, 0};
  if (!parseHexBytes(text.data(), static_cast<size_t>(got), key, keyLen))
    return {KeyFileStatus::BadContents, 0};
  return {KeyFileStatus::Ok, 0};
}

}  // namespace

KeyFileResult readKeyFile(const char* path, unsigned char* key, size_t keyLen) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    secureWipe(key, keyLen);
    return {KeyFileStatus::CannotOpen, errno};
  }
  const KeyFileResult result = readOpenKeyFile(fd, key, keyLen);
  close(fd);
  if (result.status != KeyFileStatus::Ok) secureWipe(key, keyLen);
  return result;
}

}  // namespace quarn::detail
