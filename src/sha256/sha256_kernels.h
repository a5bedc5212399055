// SPDX-License-Identifier: BSD-2-Clause
// Block kernels beneath the SHA256 hasher, and internal access to it.
//
// A kernel compresses `blocks` consecutive 64-byte blocks at `data` (any
// alignment, blocks >= 1) into the state words H0..H7 of FIPS 180-4. The
// hasher keeps the buffering and the padding; a kernel only compresses.
#ifndef QUARN_SHA256_KERNELS_H
#define QUARN_SHA256_KERNELS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "sha256.h"

namespace quarn::detail {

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

struct SHA256Internal {
  using Sha256BlocksFn = quarn::detail::Sha256BlocksFn;

  // The bodies of SHA256::add and SHA256::processBuffer with the kernel
  // given explicitly; the members run them on activeSha256Blocks(), and the
  // tests run the same code on each kernel.
  static void add(SHA256& h, const void* data, size_t numBytes,
                  Sha256BlocksFn compress);
  static void processBuffer(SHA256& h, Sha256BlocksFn compress);

  static uint64_t numBytes(const SHA256& h) { return h.m_numBytes; }
  static void setNumBytes(SHA256& h, uint64_t n) { h.m_numBytes = n; }
  static size_t bufferSize(const SHA256& h) { return h.m_bufferSize; }
  static const uint8_t* buffer(const SHA256& h) { return h.m_buffer; }
  static std::array<uint32_t, SHA256::HashValues> hashState(const SHA256& h) {
    std::array<uint32_t, SHA256::HashValues> words;
    for (size_t i = 0; i < words.size(); ++i) words[i] = h.m_hash[i];
    return words;
  }
};

#endif  // QUARN_SHA256_KERNELS_H
