// SPDX-License-Identifier: BSD-2-Clause
// Force-included into a test-only build of src/kernels/aes/aes_vaes512.cpp.
// A ZMM register becomes four XMM registers, and every AVX-512 operation
// the 512-bit VAES kernels use becomes the same operation on each of them
// (AES-NI for the rounds, SSE and AVX2 for the rest, masks honoured
// element by element), so
// that the kernels' loops, tails and chaining run on any CPU with
// AES-NI and AVX2. The build's entry point and its CPU check are renamed: it
// links beside the real kernels and is offered wherever the emulation itself
// can run (see emulated_cpu_features.cpp). Everything is done in registers,
// as the real instructions do, so the residue tests hold it to the same
// rules.
#ifndef QUARN_TESTS_VAES512_EMULATED_H
#define QUARN_TESTS_VAES512_EMULATED_H

#include <immintrin.h>

// Flattened: a four-register value passed between functions would go
// through memory (the ABI passes such a structure on the stack), where
// the real registers never are; inlined, it stays in registers.
#define QUARN_TARGET_VAES512 __attribute__((target("avx2,aes,sse4.1"), flatten))
// Sixteen XMM registers cannot hold the round keys of four lanes each
// beside the blocks, as ZMM16..31 do on the real CPU: here the kernels
// broadcast each round key where it is used.
#define QUARN_REGISTER_HELD_KEYS 0
#define vaes512Kernels emulatedVaes512Kernels
#define cpuFeatures emulatedCpuFeatures

namespace quarn_emulation {

#define QUARN_EMULATED \
  QUARN_TARGET_VAES512 inline __attribute__((always_inline))

constexpr int kLanes = 4;

struct Zmm {
  __m128i lane[kLanes];
};

// All ones where bit `bit` of `mask` is set.
QUARN_EMULATED long long allOnesIf(unsigned mask, int bit) {
  return -static_cast<long long>((mask >> bit) & 1);
}

QUARN_EMULATED Zmm setzero() {
  Zmm v;
  for (__m128i& l : v.lane) l = _mm_setzero_si128();
  return v;
}

QUARN_EMULATED Zmm loadu(const void* p) {
  Zmm v;
  for (int i = 0; i < kLanes; ++i)
    v.lane[i] = _mm_loadu_si128(static_cast<const __m128i*>(p) + i);
  return v;
}

QUARN_EMULATED void storeu(void* p, Zmm v) {
  for (int i = 0; i < kLanes; ++i)
    _mm_storeu_si128(static_cast<__m128i*>(p) + i, v.lane[i]);
}

// The 32-bit elements of a lane that mask bits base..base+3 select.
QUARN_EMULATED __m128i selected32(__m128i x, unsigned mask, int base) {
  return _mm_and_si128(
      x, _mm_set_epi32(static_cast<int>(allOnesIf(mask, base + 3)),
                       static_cast<int>(allOnesIf(mask, base + 2)),
                       static_cast<int>(allOnesIf(mask, base + 1)),
                       static_cast<int>(allOnesIf(mask, base))));
}

// The 64-bit elements of a lane that mask bits base, base+1 select.
QUARN_EMULATED __m128i selected64(__m128i x, unsigned mask, int base) {
  return _mm_and_si128(
      x, _mm_set_epi64x(allOnesIf(mask, base + 1), allOnesIf(mask, base)));
}

QUARN_EMULATED Zmm zext128(__m128i x) {
  Zmm v = setzero();
  v.lane[0] = x;
  return v;
}

// VINSERTI64X4 and VINSERTI32X4: a, with x in place of its half or lane
// `at`, zeroed where the mask leaves an element out.
QUARN_EMULATED Zmm maskzInsert64x4(__mmask8 mask, Zmm a, __m256i x, int at) {
  a.lane[2 * (at & 1)] = _mm256_castsi256_si128(x);
  a.lane[2 * (at & 1) + 1] = _mm256_extracti128_si256(x, 1);
  for (int i = 0; i < kLanes; ++i)
    a.lane[i] = selected64(a.lane[i], mask, 2 * i);
  return a;
}

QUARN_EMULATED Zmm maskzInsert32x4(__mmask16 mask, Zmm a, __m128i x, int at) {
  a.lane[at & 3] = x;
  for (int i = 0; i < kLanes; ++i)
    a.lane[i] = selected32(a.lane[i], mask, 4 * i);
  return a;
}

// VEXTRACTI64X4 and VEXTRACTI32X4: half or lane `at` of v, zeroed where
// the mask leaves an element out.
QUARN_EMULATED __m256i maskzExtract64x4(__mmask8 mask, Zmm v, int at) {
  const int low = 2 * (at & 1);
  return _mm256_set_m128i(selected64(v.lane[low + 1], mask, 2),
                          selected64(v.lane[low], mask, 0));
}

QUARN_EMULATED __m128i maskzExtract32x4(__mmask8 mask, Zmm v, int at) {
  return selected32(v.lane[at & 3], mask, 0);
}

QUARN_EMULATED Zmm maskzBroadcast32x4(__mmask16 mask, __m128i x) {
  Zmm v;
  for (int i = 0; i < kLanes; ++i) v.lane[i] = selected32(x, mask, 4 * i);
  return v;
}

// VALIGNQ: the 64-bit elements of b (0..7) then of a (8..15), element j of
// the result being element j + shift, zeroed where the mask leaves it out.
QUARN_EMULATED Zmm maskzAlignr64(__mmask8 mask, Zmm a, Zmm b, int shift) {
  const __m128i lanes[2 * kLanes] = {b.lane[0], b.lane[1], b.lane[2],
                                     b.lane[3], a.lane[0], a.lane[1],
                                     a.lane[2], a.lane[3]};
  shift &= 7;
  Zmm v;
  for (int i = 0; i < kLanes; ++i) {
    const int from = i + shift / 2;
    const __m128i lane = shift % 2 == 0 ? lanes[from]
                         : from + 1 < 2 * kLanes
                             ? _mm_alignr_epi8(lanes[from + 1], lanes[from], 8)
                             : _mm_srli_si128(lanes[from], 8);
    v.lane[i] = selected64(lane, mask, 2 * i);
  }
  return v;
}

QUARN_EMULATED Zmm xorOf(Zmm a, Zmm b) {
  for (int i = 0; i < kLanes; ++i)
    a.lane[i] = _mm_xor_si128(a.lane[i], b.lane[i]);
  return a;
}

// Each lane of x through one round with the same lane of the round key k.
#define QUARN_EMULATED_ROUND(name, instruction)      \
  QUARN_EMULATED Zmm name(Zmm x, Zmm k) {            \
    for (int i = 0; i < kLanes; ++i)                 \
      x.lane[i] = instruction(x.lane[i], k.lane[i]); \
    return x;                                        \
  }
QUARN_EMULATED_ROUND(aesenc, _mm_aesenc_si128)
QUARN_EMULATED_ROUND(aesenclast, _mm_aesenclast_si128)
QUARN_EMULATED_ROUND(aesdec, _mm_aesdec_si128)
QUARN_EMULATED_ROUND(aesdeclast, _mm_aesdeclast_si128)
#undef QUARN_EMULATED_ROUND
#undef QUARN_EMULATED

}  // namespace quarn_emulation

#define __m512i quarn_emulation::Zmm
#define _mm512_setzero_si512 quarn_emulation::setzero
#define _mm512_loadu_si512 quarn_emulation::loadu
#define _mm512_storeu_si512 quarn_emulation::storeu
#define _mm512_zextsi128_si512 quarn_emulation::zext128
#define _mm512_maskz_inserti64x4 quarn_emulation::maskzInsert64x4
#define _mm512_maskz_inserti32x4 quarn_emulation::maskzInsert32x4
#define _mm512_maskz_extracti64x4_epi64 quarn_emulation::maskzExtract64x4
#define _mm512_maskz_extracti32x4_epi32 quarn_emulation::maskzExtract32x4
#define _mm512_maskz_broadcast_i32x4 quarn_emulation::maskzBroadcast32x4
#undef _mm512_maskz_alignr_epi64  // a macro in some compilers' headers
#define _mm512_maskz_alignr_epi64 quarn_emulation::maskzAlignr64
#define _mm512_xor_si512 quarn_emulation::xorOf
#define _mm512_aesenc_epi128 quarn_emulation::aesenc
#define _mm512_aesenclast_epi128 quarn_emulation::aesenclast
#define _mm512_aesdec_epi128 quarn_emulation::aesdec
#define _mm512_aesdeclast_epi128 quarn_emulation::aesdeclast

#endif  // QUARN_TESTS_VAES512_EMULATED_H
