// SPDX-License-Identifier: BSD-2-Clause
// Internal access to the SHA256 class: the bodies of its members with the
// kernel given explicitly, and its fields, for the class itself, the tests,
// the fuzzers and the benchmarks.
#ifndef QUARN_SHA256_INTERNAL_H
#define QUARN_SHA256_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/sha256/sha256_kernels.h"
#include "sha256.h"

static_assert(SHA256::BlockSize == quarn::detail::kSha256BlockBytes,
              "the class buffers the blocks its kernels compress");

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

#endif  // QUARN_SHA256_INTERNAL_H
