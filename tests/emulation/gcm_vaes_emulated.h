// SPDX-License-Identifier: BSD-2-Clause
// Force-included into test-only builds of src/kernels/gcm/gcm_vaes.cpp and
// gcm_vaes512.cpp. Every VAES instruction becomes AES-NI instructions and
// every VPCLMULQDQ becomes PCLMULQDQ instructions, one on each 128-bit lane
// (two on YMM, four on ZMM), so that the GCM sets' stitched loops, groups
// and tails run on any CPU with AES-NI, PCLMULQDQ and AVX2 (and AVX-512 for
// the ZMM set). The builds' entry points and their CPU check are renamed:
// they link beside the real sets and are offered wherever the emulation
// itself can run (see emulated_cpu_features.cpp).
#ifndef QUARN_TESTS_GCM_VAES_EMULATED_H
#define QUARN_TESTS_GCM_VAES_EMULATED_H

#include "vaes_emulated.h"

#define QUARN_TARGET_GCM_VAES __attribute__((target("avx2,aes,pclmul,sse4.1")))
#define QUARN_TARGET_GCM_VAES512                          \
  __attribute__((                                         \
      target("avx512f,avx512bw,avx512vl,avx2,aes,pclmul," \
             "sse4.1")))
#define vaesGcmKernels emulatedVaesGcmKernels
#define vaes512GcmKernels emulatedVaes512GcmKernels

namespace quarn_emulation {

template <int Imm>
QUARN_TARGET_GCM_VAES inline __m256i clmul(__m256i a, __m256i b) {
  return joinLanes(_mm_clmulepi64_si128(lowLane(a), lowLane(b), Imm),
                   _mm_clmulepi64_si128(highLane(a), highLane(b), Imm));
}

// ZMM: each of the four lanes through the 128-bit instruction.
template <int Lane>
QUARN_TARGET_GCM_VAES512 inline __m128i lane(__m512i v) {
  return _mm512_maskz_extracti32x4_epi32(0xf, v, Lane);
}

template <class Op>
QUARN_TARGET_GCM_VAES512 inline __m512i eachLane(__m512i a, __m512i b, Op op) {
  __m512i out = _mm512_zextsi128_si512(op(lane<0>(a), lane<0>(b)));
  out = _mm512_inserti32x4(out, op(lane<1>(a), lane<1>(b)), 1);
  out = _mm512_inserti32x4(out, op(lane<2>(a), lane<2>(b)), 2);
  return _mm512_inserti32x4(out, op(lane<3>(a), lane<3>(b)), 3);
}

QUARN_TARGET_GCM_VAES512 inline __m512i aesenc512(__m512i x, __m512i k) {
  return eachLane(x, k, [](__m128i a, __m128i b) QUARN_TARGET_GCM_VAES512 {
    return _mm_aesenc_si128(a, b);
  });
}

QUARN_TARGET_GCM_VAES512 inline __m512i aesenclast512(__m512i x, __m512i k) {
  return eachLane(x, k, [](__m128i a, __m128i b) QUARN_TARGET_GCM_VAES512 {
    return _mm_aesenclast_si128(a, b);
  });
}

template <int Imm>
QUARN_TARGET_GCM_VAES512 inline __m512i clmul512(__m512i a, __m512i b) {
  return eachLane(a, b, [](__m128i x, __m128i y) QUARN_TARGET_GCM_VAES512 {
    return _mm_clmulepi64_si128(x, y, Imm);
  });
}

}  // namespace quarn_emulation

#undef _mm256_clmulepi64_epi128  // a macro in some compilers' headers
#define _mm256_clmulepi64_epi128(a, b, imm) \
  quarn_emulation::clmul<imm>((a), (b))
#define _mm512_aesenc_epi128 quarn_emulation::aesenc512
#define _mm512_aesenclast_epi128 quarn_emulation::aesenclast512
#undef _mm512_clmulepi64_epi128  // a macro in some compilers' headers
#define _mm512_clmulepi64_epi128(a, b, imm) \
  quarn_emulation::clmul512<imm>((a), (b))

#endif  // QUARN_TESTS_GCM_VAES_EMULATED_H
