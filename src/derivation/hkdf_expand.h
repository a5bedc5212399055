// SPDX-License-Identifier: BSD-2-Clause
// HKDF-Expand (RFC 5869, section 2.3) with HMAC-SHA-512: the Expand step
// alone, for callers whose key is already uniformly random and so needs no
// Extract.
#ifndef QUARN_HKDF_EXPAND_H
#define QUARN_HKDF_EXPAND_H

#include <cstddef>
#include <initializer_list>

#include "derivation/hmac_sha512.h"

namespace quarn::detail {

// The most output keying material one Expand gives: 255 blocks of HMAC.
constexpr size_t kHkdfSha512MaxBytes = 255 * kHmacSha512Bytes;

// Bytes given as a pointer and a count (data may be null when size is 0).
struct BytePiece {
  const unsigned char* data;
  size_t size;
};

// Writes `length` bytes of OKM = T(1) || T(2) || ..., with
// T(i) = HMAC(PRK, T(i-1) || info || i), to okm. The info is the pieces
// one after another, so that callers need not join them. A length above
// kHkdfSha512MaxBytes throws std::length_error.
void hkdfExpandSha512(const unsigned char* prk, size_t prkBytes,
                      std::initializer_list<BytePiece> info, unsigned char* okm,
                      size_t length);

}  // namespace quarn::detail

#endif  // QUARN_HKDF_EXPAND_H
