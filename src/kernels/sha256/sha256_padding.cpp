// SPDX-License-Identifier: BSD-2-Clause
#include "kernels/sha256/sha256_padding.h"

#include <cstring>

namespace quarn::detail {

void sha256CompressFinalBlocks(uint32_t state[8],
                               unsigned char block[kSha256BlockBytes],
                               size_t waiting, uint64_t messageBytes,
                               Sha256BlocksFn compress) {
  constexpr size_t lengthFieldBytes = 8;

  // The length field ends this block if it fits behind the waiting bytes
  // and the 1 bit, else it ends a second block.
  const bool twoBlocks = waiting + 1 > kSha256BlockBytes - lengthFieldBytes;
  unsigned char extra[kSha256BlockBytes];
  block[waiting] = 0x80;
  std::memset(block + waiting + 1, 0, kSha256BlockBytes - waiting - 1);
  if (twoBlocks) std::memset(extra, 0, kSha256BlockBytes - lengthFieldBytes);

  unsigned char* lengthField =
      (twoBlocks ? extra : block) + kSha256BlockBytes - lengthFieldBytes;
  // One 8-byte store, most significant byte first (the host is x86-64): the
  // kernels read the block with wide loads, which a single store forwards
  // to and eight byte stores do not.
  const uint64_t bigEndianBits = __builtin_bswap64(messageBytes * 8);
  std::memcpy(lengthField, &bigEndianBits, sizeof bigEndianBits);

  compress(state, block, 1);
  if (twoBlocks) compress(state, extra, 1);
}

}  // namespace quarn::detail
