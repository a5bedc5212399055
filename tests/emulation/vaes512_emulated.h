// SPDX-License-Identifier: BSD-2-Clause
// Force-included into a test-only build of src/kernels/aes/aes_vaes512.cpp.
// A ZMM register becomes four XMM registers, and every AVX-512 operation
// the 512-bit VAES kernels use becomes the same operation on each of them
// (AES-NI for the rounds, SSE for the rest; a masked load or store moves
// exactly the 64-bit elements its mask selects, nothing beyond them), so
// that the kernels' loops, masks, tails and chaining run on any CPU with
// AES-NI and AVX2. The build's entry point and its CPU check are renamed: it
// links beside the real kernels and is offered wherever the emulation itself
// can run (see emulated_cpu_features.cpp). Everything is done in registers,
// as the real instructions do, so the residue tests hold it to the same
// rules.
#ifndef QUARN_TESTS_VAES512_EMULATED_H
#define QUARN_TESTS_VAES512_EMULATED_H

#include <immintrin.h>

#include <cstdint>
#include <cstring>

// Flattened: a four-register value passed between functions would go
// through memory (the ABI passes such a structure on the stack), where
// the real registers never are; inlined, it stays in registers.
#define QUARN_TARGET_VAES512 __attribute__((target("avx2,aes,sse4.1"), flatten))
#define vaes512Kernels emulatedVaes512Kernels
#define cpuFeatures emulatedCpuFeatures

namespace quarn_emulation {

#define QUARN_EMULATED \
  QUARN_TARGET_VAES512 inline __attribute__((always_inline))

constexpr int kLanes = 4;

struct Zmm {
  __m128i lane[kLanes];
};

// The 64-bit element j (0 or 1) of a lane, read or written.
template <int J>
QUARN_EMULATED uint64_t qword(__m128i v) {
  return static_cast<uint64_t>(_mm_extract_epi64(v, J));
}

QUARN_EMULATED __m128i qwordsOf(uint64_t low, uint64_t high) {
  return _mm_set_epi64x(static_cast<long long>(high),
                        static_cast<long long>(low));
}

QUARN_EMULATED uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

QUARN_EMULATED void store64(unsigned char* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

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

QUARN_EMULATED Zmm maskzLoadu64(__mmask8 mask, const void* p) {
  const unsigned char* at = static_cast<const unsigned char*>(p);
  Zmm v;
  for (int i = 0; i < kLanes; ++i) {
    const bool low = (mask >> (2 * i)) & 1, high = (mask >> (2 * i + 1)) & 1;
    v.lane[i] = qwordsOf(low ? load64(at + 16 * i) : 0,
                         high ? load64(at + 16 * i + 8) : 0);
  }
  return v;
}

QUARN_EMULATED void maskStoreu64(void* p, __mmask8 mask, Zmm v) {
  unsigned char* at = static_cast<unsigned char*>(p);
  for (int i = 0; i < kLanes; ++i) {
    if ((mask >> (2 * i)) & 1) store64(at + 16 * i, qword<0>(v.lane[i]));
    if ((mask >> (2 * i + 1)) & 1)
      store64(at + 16 * i + 8, qword<1>(v.lane[i]));
  }
}

QUARN_EMULATED Zmm maskzBroadcast32x4(__mmask16 mask, __m128i x) {
  Zmm v;
  for (int i = 0; i < kLanes; ++i)
    v.lane[i] = _mm_and_si128(
        x, _mm_set_epi32(static_cast<int>(allOnesIf(mask, 4 * i + 3)),
                         static_cast<int>(allOnesIf(mask, 4 * i + 2)),
                         static_cast<int>(allOnesIf(mask, 4 * i + 1)),
                         static_cast<int>(allOnesIf(mask, 4 * i))));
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
    v.lane[i] = _mm_and_si128(lane, _mm_set_epi64x(allOnesIf(mask, 2 * i + 1),
                                                   allOnesIf(mask, 2 * i)));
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
#define _mm512_maskz_loadu_epi64 quarn_emulation::maskzLoadu64
#define _mm512_mask_storeu_epi64 quarn_emulation::maskStoreu64
#define _mm512_maskz_broadcast_i32x4 quarn_emulation::maskzBroadcast32x4
#undef _mm512_maskz_alignr_epi64  // a macro in some compilers' headers
#define _mm512_maskz_alignr_epi64 quarn_emulation::maskzAlignr64
#define _mm512_xor_si512 quarn_emulation::xorOf
#define _mm512_aesenc_epi128 quarn_emulation::aesenc
#define _mm512_aesenclast_epi128 quarn_emulation::aesenclast
#define _mm512_aesdec_epi128 quarn_emulation::aesdec
#define _mm512_aesdeclast_epi128 quarn_emulation::aesdeclast

#endif  // QUARN_TESTS_VAES512_EMULATED_H
