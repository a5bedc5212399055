// SPDX-License-Identifier: BSD-2-Clause
#include "derivation/hkdf_expand.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/secret_memory.h"

namespace quarn::detail {

// Stretches a key into output by chaining HMAC blocks, each hashing the one before it; the key's
// pads are hashed once and copied for every block.
void hkdfExpandSha512(const unsigned char* prk, size_t prkBytes,
                      std::initializer_list<BytePiece> info, unsigned char* okm,
                      size_t length) {
  if (length > kHkdfSha512MaxBytes)
    throw std::length_error(
        "HKDF-Expand: a length above 255 blocks of HMAC-SHA-512");
  const HmacSha512Key key(prk, prkBytes);
  SecretArray<unsigned char, kHmacSha512Bytes> block;  // T(i)
  for (size_t done = 0, i = 1; done < length; ++i) {
    HmacSha512 hmac(key);
    // T(0) is empty, so the first pass hashes only the info and the counter.
    if (i > 1) hmac.add(block.data(), block.size());
    for (const BytePiece& piece : info) hmac.add(piece.data, piece.size);
    // The length check keeps i at 255 or below, so the cast loses nothing.
    const auto counter = static_cast<unsigned char>(i);
    hmac.add(&counter, 1);
    hmac.finish(block.data());
    // The last block may be cut short: for length 100, the passes copy 64 and then 36 bytes.
    const size_t taken = std::min(length - done, block.size());
    std::memcpy(okm + done, block.data(), taken);
    done += taken;
  }
}

}  // namespace quarn::detail
