// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 of sixteen messages at once, one in each 32-bit word of the
// AVX-512 registers (sha256_lane_rounds.h): a rotate is one VPRORD, the
// three-way xors, Ch and Maj one VPTERNLOGD each, and the 32 registers
// hold a block's words beside the working variables. The blocks are turned
// into word vectors by a 16 x 16 transpose of their words. Compiled for
// AVX-512F on its own, so the rest of the library stays baseline x86-64.
#include <immintrin.h>

#include <cstdint>

// GCC 12's AVX-512 intrinsics pass an undefined register as the merge
// source of their unmasked forms, which -Wmaybe-uninitialized reports at
// every use.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#ifndef QUARN_TARGET_AVX512
#define QUARN_TARGET_AVX512 __attribute__((target("avx512f")))
#endif
// An empty asm that claims to change a register (an emulated build holds
// its ZMM registers otherwise).
#ifndef QUARN_ZMM_TAKE_AS_IS
#define QUARN_ZMM_TAKE_AS_IS(x) __asm__("" : "+v"(x))
#endif
#define QUARN_LANE_TARGET \
  QUARN_TARGET_AVX512 inline __attribute__((always_inline))

#include "kernels/sha256/sha256_lane_rounds.h"
#include "kernels/sha256/sha256_lanes.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

struct Avx512Lanes {
  using Reg = __m512i;
  static constexpr int kLanes = 16;

  QUARN_LANE_TARGET static Reg add(Reg a, Reg b) {
    return _mm512_add_epi32(a, b);
  }
  // The truth tables of VPTERNLOGD, indexed by the bits of (a, b, c).
  QUARN_LANE_TARGET static Reg xor3(Reg a, Reg b, Reg c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0x96);
  }
  QUARN_LANE_TARGET static Reg choose(Reg e, Reg f, Reg g) {
    return _mm512_ternarylogic_epi32(e, f, g, 0xca);
  }
  QUARN_LANE_TARGET static Reg majority(Reg a, Reg b, Reg c) {
    return _mm512_ternarylogic_epi32(a, b, c, 0xe8);
  }
  template <int N>
  QUARN_LANE_TARGET static Reg rotateRight(Reg x) {
    return _mm512_ror_epi32(x, N);
  }
  template <int N>
  QUARN_LANE_TARGET static Reg shiftRight(Reg x) {
    return _mm512_srli_epi32(x, N);
  }
  QUARN_LANE_TARGET static Reg broadcast(const uint32_t* k) {
    return _mm512_set1_epi32(static_cast<int>(*k));
  }
  QUARN_LANE_TARGET static Reg subtract(Reg a, Reg b) {
    return _mm512_sub_epi32(a, b);
  }
  QUARN_LANE_TARGET static void takeAsIs(Reg& x) { QUARN_ZMM_TAKE_AS_IS(x); }
  QUARN_LANE_TARGET static Reg load(const uint32_t* p) {
    return _mm512_loadu_si512(p);
  }
  QUARN_LANE_TARGET static void store(uint32_t* p, Reg v) {
    _mm512_storeu_si512(p, v);
  }

  // Each word's bytes reversed without AVX-512BW's byte shuffle: rotated
  // left by 8, bytes 0 and 2 are the old bytes 3 and 1; rotated right by 8,
  // bytes 1 and 3 are the old bytes 2 and 0.
  QUARN_LANE_TARGET static Reg byteSwapWords(Reg x) {
    const Reg evenBytes = _mm512_set1_epi32(0x00ff00ff);
    return _mm512_ternarylogic_epi32(evenBytes, _mm512_rol_epi32(x, 8),
                                     _mm512_ror_epi32(x, 8), 0xca);
  }

  // Block j's 16 words to word j of w[0..15], big-endian.
  QUARN_LANE_TARGET static void loadMessageWords(
      const unsigned char* const* data, size_t offset, Reg w[16]) {
    Reg r[16], t[16], u[16];
    for (int j = 0; j < 16; ++j)
      r[j] = byteSwapWords(_mm512_loadu_si512(data[j] + offset));
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm512_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm512_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // u[4i + m]: in 128-bit quarter k, word 4k + m of rows 4i..4i+3.
    for (int i = 0; i < 4; ++i) {
      u[4 * i] = _mm512_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 1] = _mm512_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 2] = _mm512_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
      u[4 * i + 3] = _mm512_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    // Quarter k of u[m], u[4 + m], u[8 + m], u[12 + m] side by side.
    for (int m = 0; m < 4; ++m) {
      const Reg low01 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0x44);
      const Reg low23 = _mm512_shuffle_i32x4(u[m], u[4 + m], 0xee);
      const Reg high01 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0x44);
      const Reg high23 = _mm512_shuffle_i32x4(u[8 + m], u[12 + m], 0xee);
      w[m] = _mm512_shuffle_i32x4(low01, high01, 0x88);
      w[4 + m] = _mm512_shuffle_i32x4(low01, high01, 0xdd);
      w[8 + m] = _mm512_shuffle_i32x4(low23, high23, 0x88);
      w[12 + m] = _mm512_shuffle_i32x4(low23, high23, 0xdd);
    }
  }
};

__attribute__((noinline)) QUARN_TARGET_AVX512 void compressLanes(
    uint32_t* state, const Sha256LaneBlocks& blocks) {
  LaneRounds<Avx512Lanes>::blocks(state, blocks);
}

// What the compiler keeps on the stack is wiped, and the registers held
// the words.
void avx512Lanes(uint32_t* state, const Sha256LaneBlocks& blocks) {
  compressLanes(state, blocks);
  wipeStackBelowCaller<2048>();
  clearVectorRegisters();
}

}  // namespace

Sha256LaneKernel sha256Avx512Lanes() {
  return {canRunAvx512Sha256(cpuFeatures()) ? &avx512Lanes : nullptr,
          Avx512Lanes::kLanes};
}

}  // namespace quarn::detail
