// SPDX-License-Identifier: BSD-2-Clause
// Hex text to bytes, for key files and the command's --iv, and bytes to
// lower-case hex digits, for the command's keys and digests. Header-only and
// internal.
#ifndef QUARN_HEX_H
#define QUARN_HEX_H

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

// Writes the 2 * n lower-case hex digits of bytes[0, n) to out.
inline void writeHexDigits(const unsigned char* bytes, size_t n, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 15];
  }
}

}  // namespace quarn::detail

#endif  // QUARN_HEX_H
