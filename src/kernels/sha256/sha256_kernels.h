// SPDX-License-Identifier: BSD-2-Clause
// Block kernels beneath the SHA256 hasher.
//
// A kernel compresses `blocks` consecutive 64-byte blocks at `data` (any
// alignment, blocks >= 1) into the state words H0..H7 of FIPS 180-4. The
// hasher keeps the buffering and the padding; a kernel only compresses.
#ifndef QUARN_SHA256_KERNELS_H
#define QUARN_SHA256_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

// The bytes of one block.
constexpr size_t kSha256BlockBytes = 64;

using Sha256BlocksFn = void (*)(uint32_t state[8], const unsigned char* data,
                                size_t blocks);

// The portable compression; runs anywhere.
void portableSha256Blocks(uint32_t state[8], const unsigned char* data,
                          size_t blocks);

// The SHA extensions (SHA256RNDS2, SHA256MSG1/2 with SSE4.1); nullptr when
// the CPU lacks them.
Sha256BlocksFn sha256ShaniBlocks();

// The schedule in AVX2 vectors, the rounds with the BMI1/BMI2 scalar
// instructions; nullptr when the CPU lacks AVX2 (with OS-enabled YMM state),
// BMI1 or BMI2.
Sha256BlocksFn sha256Avx2Blocks();

}  // namespace quarn::detail

#endif  // QUARN_SHA256_KERNELS_H
