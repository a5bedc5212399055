// SPDX-License-Identifier: BSD-2-Clause
// Byte strings in the tests and fuzzers, and their hex text: known answers
// are written in hex, and hex is how a test shows bytes.
#ifndef QUARN_TESTS_BYTES_H
#define QUARN_TESTS_BYTES_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "keys/hex.h"

namespace quarn_test {

using Bytes = std::vector<unsigned char>;

// Lowercase hex, two digits per byte, nothing between them.
inline std::string toHex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xf];
  }
  return hex;
}

inline std::string toHex(const Bytes& bytes) {
  return toHex(bytes.data(), bytes.size());
}

// 32-bit words as hex, each most significant digit first: how SHA-256 writes
// its state words as a digest.
inline std::string wordsToHex(const uint32_t* words, size_t n) {
  Bytes bytes;
  for (size_t i = 0; i < n; ++i)
    for (int shift = 24; shift >= 0; shift -= 8)
      bytes.push_back(static_cast<unsigned char>(words[i] >> shift));
  return toHex(bytes);
}

// The bytes of an even number of hex digits ("" gives no bytes). Anything
// else is a mistake in the test's own data, so it throws.
inline Bytes fromHex(const std::string& hex) {
  Bytes bytes(hex.size() / 2);
  if (hex.size() % 2 != 0 ||
      !quarn::detail::parseHexBytes(hex.data(), hex.size(), bytes.data(),
                                    bytes.size()))
    throw std::invalid_argument("not hex: \"" + hex + "\"");
  return bytes;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_BYTES_H
