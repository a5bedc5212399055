// SPDX-License-Identifier: BSD-2-Clause
// Force-included into a test-only build of src/aes/aes_vaes.cpp. Every 256-bit
// VAES instruction becomes two AES-NI instructions, one on each 128-bit lane,
// so that the VAES kernels' loops, tails and chaining run on any CPU with
// AES-NI and AVX2. The build's entry point and its CPU check are renamed:
// it links beside the real kernels and is offered wherever the emulation
// itself can run (see emulated_cpu_features.cpp).
#ifndef QUARN_TESTS_VAES_EMULATED_H
#define QUARN_TESTS_VAES_EMULATED_H

#include <immintrin.h>

#define QUARN_TARGET_VAES __attribute__((target("avx2,aes,sse4.1")))
#define vaesKernels emulatedVaesKernels
#define cpuFeatures emulatedCpuFeatures

namespace quarn_emulation {

QUARN_TARGET_VAES inline __m128i lowLane(__m256i v) {
  return _mm256_castsi256_si128(v);
}

QUARN_TARGET_VAES inline __m128i highLane(__m256i v) {
  return _mm256_extracti128_si256(v, 1);
}

QUARN_TARGET_VAES inline __m256i joinLanes(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Each lane of x through one round with the same lane of the round key k.
QUARN_TARGET_VAES inline __m256i aesenc(__m256i x, __m256i k) {
  return joinLanes(_mm_aesenc_si128(lowLane(x), lowLane(k)),
                   _mm_aesenc_si128(highLane(x), highLane(k)));
}

QUARN_TARGET_VAES inline __m256i aesenclast(__m256i x, __m256i k) {
  return joinLanes(_mm_aesenclast_si128(lowLane(x), lowLane(k)),
                   _mm_aesenclast_si128(highLane(x), highLane(k)));
}

QUARN_TARGET_VAES inline __m256i aesdec(__m256i x, __m256i k) {
  return joinLanes(_mm_aesdec_si128(lowLane(x), lowLane(k)),
                   _mm_aesdec_si128(highLane(x), highLane(k)));
}

QUARN_TARGET_VAES inline __m256i aesdeclast(__m256i x, __m256i k) {
  return joinLanes(_mm_aesdeclast_si128(lowLane(x), lowLane(k)),
                   _mm_aesdeclast_si128(highLane(x), highLane(k)));
}

}  // namespace quarn_emulation

#define _mm256_aesenc_epi128 quarn_emulation::aesenc
#define _mm256_aesenclast_epi128 quarn_emulation::aesenclast
#define _mm256_aesdec_epi128 quarn_emulation::aesdec
#define _mm256_aesdeclast_epi128 quarn_emulation::aesdeclast

#endif  // QUARN_TESTS_VAES_EMULATED_H
