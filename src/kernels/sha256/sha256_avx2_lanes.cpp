// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 of eight messages at once, one in each 32-bit word of the AVX2
// registers (sha256_lane_rounds.h). AVX2 has no rotate: each is two shifts
// and an or. The blocks are turned into word vectors by two 8 x 8
// transposes of their words. Compiled for AVX2 on its own, so the rest of
// the library stays baseline x86-64.
#include <immintrin.h>

#include <cstdint>

#ifndef QUARN_TARGET_AVX2_LANES
#define QUARN_TARGET_AVX2_LANES __attribute__((target("avx2")))
#endif
#define QUARN_LANE_TARGET \
  QUARN_TARGET_AVX2_LANES inline __attribute__((always_inline))

#include "kernels/sha256/sha256_lane_rounds.h"
#include "kernels/sha256/sha256_lanes.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

struct Avx2Lanes {
  using Reg = __m256i;
  static constexpr int kLanes = 8;

  QUARN_LANE_TARGET static Reg add(Reg a, Reg b) {
    return _mm256_add_epi32(a, b);
  }
  QUARN_LANE_TARGET static Reg xor3(Reg a, Reg b, Reg c) {
    return _mm256_xor_si256(_mm256_xor_si256(a, b), c);
  }
  // g ^ (e & (f ^ g)): f where e has a one, else g.
  QUARN_LANE_TARGET static Reg choose(Reg e, Reg f, Reg g) {
    return _mm256_xor_si256(g, _mm256_and_si256(e, _mm256_xor_si256(f, g)));
  }
  QUARN_LANE_TARGET static Reg majority(Reg a, Reg b, Reg c) {
    return _mm256_or_si256(_mm256_and_si256(a, b),
                           _mm256_and_si256(c, _mm256_or_si256(a, b)));
  }
  template <int N>
  QUARN_LANE_TARGET static Reg rotateRight(Reg x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, N),
                           _mm256_slli_epi32(x, 32 - N));
  }
  template <int N>
  QUARN_LANE_TARGET static Reg shiftRight(Reg x) {
    return _mm256_srli_epi32(x, N);
  }
  QUARN_LANE_TARGET static Reg broadcast(const uint32_t* k) {
    return _mm256_set1_epi32(static_cast<int>(*k));
  }
  QUARN_LANE_TARGET static Reg subtract(Reg a, Reg b) {
    return _mm256_sub_epi32(a, b);
  }
  QUARN_LANE_TARGET static void takeAsIs(Reg& x) { __asm__("" : "+x"(x)); }
  QUARN_LANE_TARGET static Reg load(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  QUARN_LANE_TARGET static void store(uint32_t* p, Reg v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }

  // Word t of row j to word j of out[t]: rows r[0..7] of eight words each,
  // big-endian words out.
  QUARN_LANE_TARGET static void transpose(const Reg r[8], Reg* out) {
    const Reg byteSwap =
        _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                          0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    Reg t[8], u[8];
    for (int i = 0; i < 4; ++i) {
      t[2 * i] = _mm256_unpacklo_epi32(r[2 * i], r[2 * i + 1]);
      t[2 * i + 1] = _mm256_unpackhi_epi32(r[2 * i], r[2 * i + 1]);
    }
    // u[4i + m]: word m of rows 4i..4i+3 in the low half, word 4 + m in
    // the high half.
    for (int i = 0; i < 2; ++i) {
      u[4 * i] = _mm256_unpacklo_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 1] = _mm256_unpackhi_epi64(t[4 * i], t[4 * i + 2]);
      u[4 * i + 2] = _mm256_unpacklo_epi64(t[4 * i + 1], t[4 * i + 3]);
      u[4 * i + 3] = _mm256_unpackhi_epi64(t[4 * i + 1], t[4 * i + 3]);
    }
    for (int m = 0; m < 4; ++m) {
      out[m] = _mm256_shuffle_epi8(
          _mm256_permute2x128_si256(u[m], u[4 + m], 0x20), byteSwap);
      out[4 + m] = _mm256_shuffle_epi8(
          _mm256_permute2x128_si256(u[m], u[4 + m], 0x31), byteSwap);
    }
  }

  QUARN_LANE_TARGET static void loadMessageWords(
      const unsigned char* const* data, size_t offset, Reg w[16]) {
    for (int half = 0; half < 2; ++half) {
      Reg rows[8];
      for (int j = 0; j < 8; ++j)
        rows[j] = _mm256_loadu_si256(
            reinterpret_cast<const __m256i*>(data[j] + offset + 32 * half));
      transpose(rows, w + 8 * half);
    }
  }
};

__attribute__((noinline)) QUARN_TARGET_AVX2_LANES void compressLanes(
    uint32_t* state, const Sha256LaneBlocks& blocks) {
  LaneRounds<Avx2Lanes>::blocks(state, blocks);
}

// Sixteen registers do not hold a block's words and the working variables:
// the compiler keeps some on the stack, which is wiped, and the registers
// held them too.
void avx2Lanes(uint32_t* state, const Sha256LaneBlocks& blocks) {
  compressLanes(state, blocks);
  wipeStackBelowCaller<2048>();
  clearVectorRegisters();
}

}  // namespace

Sha256LaneKernel sha256Avx2Lanes() {
  return {canRunAvx2Sha256(cpuFeatures()) ? &avx2Lanes : nullptr,
          Avx2Lanes::kLanes};
}

}  // namespace quarn::detail
