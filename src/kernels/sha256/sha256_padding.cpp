// SPDX-License-Identifier: BSD-2-Clause
#include "kernels/sha256/sha256_padding.h"

namespace quarn::detail {

// Pads in the caller's block, with a local one for overflow, and compresses them in separate calls
// because the two are not contiguous.
void sha256CompressFinalBlocks(uint32_t state[8],
                               unsigned char block[kSha256BlockBytes],
                               size_t waiting, uint64_t messageBytes,
                               Sha256BlocksFn compress) {
  unsigned char extra[kSha256BlockBytes];
  const size_t blocks =
      sha256PadFinalBlocks(block, extra, waiting, messageBytes);
  compress(state, block, 1);
  // With waiting 55 the length still fits and extra stays unwritten; from 56 on, 56 + 1 + 8 > 64
  // puts it in extra.
  if (blocks == 2) compress(state, extra, 1);
}

}  // namespace quarn::detail
