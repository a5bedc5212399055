// Key files as hex text, shared by the library's key file reader and the
// quarn command. Header-only and internal.
#ifndef QUARN_HEX_H
#define QUARN_HEX_H

#include <errno.h>
#include <unistd.h>

#include <cstddef>

namespace quarn::detail {

inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline bool isHexSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' ||
         c == '\f';
}

// Decodes text[0, len), which must be exactly 2 * outLen hex digits with
// optional white space around them, into out. Returns false otherwise; out
// may then hold some decoded bytes, which the caller is to discard.
inline bool parseHexBytes(const char* text, size_t len, unsigned char* out,
                          size_t outLen) {
  while (len > 0 && isHexSpace(text[0])) ++text, --len;
  while (len > 0 && isHexSpace(text[len - 1])) --len;
  if (len != 2 * outLen) return false;
  for (size_t i = 0; i < outLen; ++i) {
    const int hi = hexDigitValue(text[2 * i]);
    const int lo = hexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

// A key file holds at most 64 hex digits and some white space; anything
// longer is not a key file.
constexpr size_t kMaxKeyFileBytes = 1024;

// Reads fd to its end into buf, which holds cap bytes. Returns the length,
// or -1 on a read error or, with errno EFBIG, when the text does not fit.
inline ssize_t readAllBounded(int fd, char* buf, size_t cap) {
  size_t len = 0;
  for (;;) {
    const ssize_t got = read(fd, buf + len, cap - len);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) return static_cast<ssize_t>(len);
    len += static_cast<size_t>(got);
    if (len == cap) {
      char extra;
      if (read(fd, &extra, 1) == 0) return static_cast<ssize_t>(len);
      errno = EFBIG;
      return -1;
    }
  }
}

}  // namespace quarn::detail

#endif  // QUARN_HEX_H
