// SPDX-License-Identifier: BSD-2-Clause
// The start and the end of every SHA-256 message (FIPS 180-4, 5.1.1 and
// 5.3.3): the initial state H(0), and the padding with the message's length
// that closes it. The SHA256 class and the kernels' known answers both
// hash through these.
#ifndef QUARN_SHA256_PADDING_H
#define QUARN_SHA256_PADDING_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels/sha256/sha256_kernels.h"

namespace quarn::detail {

// H(0): the first 32 bits of the fractional parts of the square roots of the
// first eight primes.
constexpr uint32_t kSha256InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372,
                                             0xa54ff53a, 0x510e527f, 0x9b05688c,
                                             0x1f83d9ab, 0x5be0cd19};

// The final blocks of a message whose last `waiting` bytes (below 64) are
// not yet compressed: 1, or 2 when the 1 bit and the 8-byte length field do
// not fit behind them.
inline size_t sha256FinalBlockCount(size_t waiting) {
  constexpr size_t lengthFieldBytes = 8;
  return waiting + 1 + lengthFieldBytes > kSha256BlockBytes ? 2 : 1;
}

// Marks the end of a message of messageBytes bytes whose last `waiting`
// bytes (below 64) stand at the start of `first` and whose final blocks are
// zero behind them: the 1 bit after them, and the length in bits at the end
// of `first` or, when it does not fit behind them, of `second`. Returns the
// number of final blocks, 1 or 2.
inline size_t sha256MarkFinalBlocks(unsigned char* first, unsigned char* second,
                                    size_t waiting, uint64_t messageBytes) {
  constexpr size_t lengthFieldBytes = 8;
  const bool twoBlocks = sha256FinalBlockCount(waiting) == 2;
  first[waiting] = 0x80;
  unsigned char* lengthField =
      (twoBlocks ? second : first) + kSha256BlockBytes - lengthFieldBytes;
  // One 8-byte store, most significant byte first (the host is x86-64): the
  // kernels read the block with wide loads, which a single store forwards
  // to and eight byte stores do not.
  const uint64_t bigEndianBits = __builtin_bswap64(messageBytes * 8);
  std::memcpy(lengthField, &bigEndianBits, sizeof bigEndianBits);
  return twoBlocks ? 2 : 1;
}

// Pads the last `waiting` bytes (below 64) of a message of messageBytes
// bytes, which stand at the start of `first`, with the 1 bit, zeros and the
// length in bits, over the rest of `first` and, when the length field does
// not fit behind them, the first 64 bytes of `second`. Returns the number of
// final blocks, 1 or 2.
inline size_t sha256PadFinalBlocks(unsigned char* first, unsigned char* second,
                                   size_t waiting, uint64_t messageBytes) {
  std::memset(first + waiting, 0, kSha256BlockBytes - waiting);
  if (sha256FinalBlockCount(waiting) == 2)
    std::memset(second, 0, kSha256BlockBytes);
  return sha256MarkFinalBlocks(first, second, waiting, messageBytes);
}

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
