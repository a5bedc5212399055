// SPDX-License-Identifier: BSD-2-Clause
// The start and the end of every SHA-256 message (FIPS 180-4, 5.1.1 and
// 5.3.3): the initial state H(0), and the padding with the message's length
// that closes it. The SHA256 class and the kernels' known answers both
// hash through these.
#ifndef QUARN_SHA256_PADDING_H
#define QUARN_SHA256_PADDING_H

#include <cstddef>
#include <cstdint>

#include "kernels/sha256/sha256_kernels.h"

namespace quarn::detail {

// H(0): the first 32 bits of the fractional parts of the square roots of the
// first eight primes.
constexpr uint32_t kSha256InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                             0xa54ff53a, 0x510e527f, 0x9b05688c,
                                             0x1f83d9ab, 0x5be0cd19};

// Closes a message of messageBytes bytes whose last `waiting` bytes (below
// 64) are at the start of `block`: pads them with the 1 bit, zeros and the
// length in bits and compresses the one or two final blocks into `state`.
// The bytes of `block` behind the waiting ones are overwritten.
void sha256CompressFinalBlocks(uint32_t state[8],
                               unsigned char block[kSha256BlockBytes],
                               size_t waiting, uint64_t messageBytes,
                               Sha256BlocksFn compress);

}  // namespace quarn::detail

#endif  // QUARN_SHA256_PADDING_H
