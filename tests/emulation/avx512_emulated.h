// SPDX-License-Identifier: BSD-2-Clause
// Force-included into a test-only build of
// src/kernels/sha256/sha256_avx512.cpp. A ZMM register becomes a pair of YMM
// registers and each AVX-512F instruction the kernel uses becomes its AVX2
// halves, written from the definitions in Intel's Software Developer's
// Manual (VPTERNLOGD from its truth table, VSHUFI32X4 from its selectors),
// so that the 16-lane kernel's logic runs on any CPU with AVX2. The build's
// entry point and its CPU check are renamed: it links beside the real
// kernel and is offered wherever AVX2 is (see emulated_cpu_features.cpp).
#ifndef QUARN_TESTS_AVX512_EMULATED_H
#define QUARN_TESTS_AVX512_EMULATED_H

#include <immintrin.h>

#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

#define QUARN_TARGET_AVX512 __attribute__((target("avx2")))
#define sha256Avx512Lanes emulatedSha256Avx512Lanes
#define cpuFeatures emulatedCpuFeatures

namespace quarn_emulation {

// Words 0..7 in `low`, 8..15 in `high`; 128-bit quarters 0, 1 in `low`.
struct Zmm {
  __m256i low, high;
};

#define QUARN_EMULATED QUARN_TARGET_AVX512 inline

// An operation on both halves.
#define QUARN_BOTH_HALVES(op, ...) \
  Zmm { op(a.low __VA_ARGS__), op(a.high __VA_ARGS__) }
#define QUARN_BOTH_PAIRS(op) \
  Zmm { op(a.low, b.low), op(a.high, b.high) }

QUARN_EMULATED Zmm add(Zmm a, Zmm b) {
  return QUARN_BOTH_PAIRS(_mm256_add_epi32);
}
QUARN_EMULATED Zmm sub(Zmm a, Zmm b) {
  return QUARN_BOTH_PAIRS(_mm256_sub_epi32);
}
QUARN_EMULATED Zmm srli(Zmm a, int n) {
  return QUARN_BOTH_HALVES(_mm256_srli_epi32, , n);
}
QUARN_EMULATED __m256i rotateRight(__m256i x, int n) {
  return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}
QUARN_EMULATED Zmm ror(Zmm a, int n) {
  return QUARN_BOTH_HALVES(rotateRight, , n);
}
QUARN_EMULATED Zmm rol(Zmm a, int n) { return ror(a, 32 - n); }

// Bit i of imm is the result for the operand bits a:b:c = i (a the top).
QUARN_EMULATED __m256i ternary(__m256i a, __m256i b, __m256i c, int imm) {
  const __m256i ones = _mm256_set1_epi32(-1);
  __m256i result = _mm256_setzero_si256();
  for (int i = 0; i < 8; ++i) {
    if (!(imm >> i & 1)) continue;
    const __m256i x = i & 4 ? a : _mm256_xor_si256(a, ones);
    const __m256i y = i & 2 ? b : _mm256_xor_si256(b, ones);
    const __m256i z = i & 1 ? c : _mm256_xor_si256(c, ones);
    result =
        _mm256_or_si256(result, _mm256_and_si256(x, _mm256_and_si256(y, z)));
  }
  return result;
}
QUARN_EMULATED Zmm ternarylogic(Zmm a, Zmm b, Zmm c, int imm) {
  return {ternary(a.low, b.low, c.low, imm),
          ternary(a.high, b.high, c.high, imm)};
}

QUARN_EMULATED Zmm set1(int w) {
  return {_mm256_set1_epi32(w), _mm256_set1_epi32(w)};
}
QUARN_EMULATED Zmm loadu(const void* p) {
  const auto* v = static_cast<const __m256i*>(p);
  return {_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1)};
}
QUARN_EMULATED void storeu(void* p, Zmm a) {
  auto* v = static_cast<__m256i*>(p);
  _mm256_storeu_si256(v, a.low);
  _mm256_storeu_si256(v + 1, a.high);
}

// The unpacks work within 128-bit quarters, as their AVX2 forms do.
QUARN_EMULATED Zmm unpacklo32(Zmm a, Zmm b) {
  return QUARN_BOTH_PAIRS(_mm256_unpacklo_epi32);
}
QUARN_EMULATED Zmm unpackhi32(Zmm a, Zmm b) {
  return QUARN_BOTH_PAIRS(_mm256_unpackhi_epi32);
}
QUARN_EMULATED Zmm unpacklo64(Zmm a, Zmm b) {
  return QUARN_BOTH_PAIRS(_mm256_unpacklo_epi64);
}
QUARN_EMULATED Zmm unpackhi64(Zmm a, Zmm b) {
  return QUARN_BOTH_PAIRS(_mm256_unpackhi_epi64);
}

// Quarters 0 and 1 of the result from a, 2 and 3 from b, each chosen by two
// bits of imm.
QUARN_EMULATED Zmm shufflei32x4(Zmm a, Zmm b, int imm) {
  __m128i qa[4], qb[4], r[4];
  storeu(qa, a);
  storeu(qb, b);
  r[0] = qa[imm & 3];
  r[1] = qa[imm >> 2 & 3];
  r[2] = qb[imm >> 4 & 3];
  r[3] = qb[imm >> 6 & 3];
  return loadu(r);
}

}  // namespace quarn_emulation

#define __m512i quarn_emulation::Zmm
#define _mm512_add_epi32 quarn_emulation::add
#define _mm512_sub_epi32 quarn_emulation::sub
#define _mm512_srli_epi32 quarn_emulation::srli
#undef _mm512_ror_epi32
#define _mm512_ror_epi32 quarn_emulation::ror
#undef _mm512_rol_epi32
#define _mm512_rol_epi32 quarn_emulation::rol
#undef _mm512_ternarylogic_epi32
#define _mm512_ternarylogic_epi32 quarn_emulation::ternarylogic
#define _mm512_set1_epi32 quarn_emulation::set1
#define _mm512_loadu_si512 quarn_emulation::loadu
#define _mm512_storeu_si512 quarn_emulation::storeu
#define _mm512_unpacklo_epi32 quarn_emulation::unpacklo32
#define _mm512_unpackhi_epi32 quarn_emulation::unpackhi32
#define _mm512_unpacklo_epi64 quarn_emulation::unpacklo64
#define _mm512_unpackhi_epi64 quarn_emulation::unpackhi64
#undef _mm512_shuffle_i32x4
#define _mm512_shuffle_i32x4 quarn_emulation::shufflei32x4
// The kernel's empty asm holds a register; here it holds both halves.
#define QUARN_ZMM_TAKE_AS_IS(x) __asm__("" : "+x"((x).low), "+x"((x).high))

// The pairs spill to the stack far more than the real registers do: the
// kernel's register clear also wipes the stack the emulation used, so that
// a check of what the kernel leaves behind judges the kernel, not its
// emulation.
#define clearVectorRegisters()                       \
  (quarn::detail::wipeStackBelowCaller<32 * 1024>(), \
   quarn::detail::clearVectorRegisters())

#endif  // QUARN_TESTS_AVX512_EMULATED_H
