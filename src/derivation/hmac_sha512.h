// SPDX-License-Identifier: BSD-2-Clause
// HMAC-SHA-512 (RFC 2104 with SHA-512, as RFC 4231 tests it).
#ifndef QUARN_HMAC_SHA512_H
#define QUARN_HMAC_SHA512_H

#include <cstddef>

#include "derivation/sha512.h"

namespace quarn::detail {

constexpr size_t kHmacSha512Bytes = kSha512DigestBytes;

// A key made ready once: the hashes after its inner and its outer pad, from
// which every message under the key starts. A key longer than a block is
// hashed first, as RFC 2104 says. Wiped with the object.
class HmacSha512Key {
 public:
  HmacSha512Key(const unsigned char* key, size_t keyBytes);

 private:
  friend class HmacSha512;
  Sha512 inner_;
  Sha512 outer_;
};

// One message's MAC, its bytes given in any pieces.
class HmacSha512 {
 public:
  explicit HmacSha512(const HmacSha512Key& key)
      : inner_(key.inner_), outer_(key.outer_) {}

  void add(const unsigned char* data, size_t n) { inner_.add(data, n); }
  // Writes the MAC; the object is spent.
  void finish(unsigned char mac[kHmacSha512Bytes]);

 private:
  Sha512 inner_;
  Sha512 outer_;
};

// The MAC of one message in one call.
void hmacSha512(const unsigned char* key, size_t keyBytes,
                const unsigned char* data, size_t n,
                unsigned char mac[kHmacSha512Bytes]);

}  // namespace quarn::detail

#endif  // QUARN_HMAC_SHA512_H
