// SPDX-License-Identifier: BSD-2-Clause
// Force-included into a test-only build of src/sha256/sha256_shani.cpp.
// SHA256RNDS2, SHA256MSG1 and SHA256MSG2 become scalar code written from their
// definitions in Intel's Software Developer's Manual, so that the SHA-NI
// kernel's logic runs on any CPU with SSE4.1. The build's entry point and its
// CPU check are renamed: it links beside the real kernel and is offered
// wherever the emulation itself can run (see emulated_cpu_features.cpp).
//
// Lane i of a register holds bits 32i+31..32i; lane 3 is the top one.
#ifndef QUARN_TESTS_SHANI_EMULATED_H
#define QUARN_TESTS_SHANI_EMULATED_H

#include <immintrin.h>

#include <cstdint>

#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

#define QUARN_TARGET_SHANI __attribute__((target("sse4.1")))
#define sha256ShaniBlocks emulatedSha256ShaniBlocks
#define sha256ShaniLanes emulatedSha256ShaniLanes
#define cpuFeatures emulatedCpuFeatures

namespace quarn_emulation {

struct Lanes {
  uint32_t lane[4];
};

QUARN_TARGET_SHANI inline Lanes lanesOf(__m128i v) {
  Lanes l;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l.lane), v);
  return l;
}

QUARN_TARGET_SHANI inline __m128i fromLanes(uint32_t lane3, uint32_t lane2,
                                            uint32_t lane1, uint32_t lane0) {
  return _mm_set_epi32(static_cast<int>(lane3), static_cast<int>(lane2),
                       static_cast<int>(lane1), static_cast<int>(lane0));
}

inline uint32_t ror(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t ch(uint32_t e, uint32_t f, uint32_t g) {
  return (e & f) ^ (~e & g);
}
inline uint32_t maj(uint32_t a, uint32_t b, uint32_t c) {
  return (a & b) ^ (a & c) ^ (b & c);
}
inline uint32_t bigSigma0(uint32_t a) {
  return ror(a, 2) ^ ror(a, 13) ^ ror(a, 22);
}
inline uint32_t bigSigma1(uint32_t e) {
  return ror(e, 6) ^ ror(e, 11) ^ ror(e, 25);
}
inline uint32_t smallSigma0(uint32_t w) {
  return ror(w, 7) ^ ror(w, 18) ^ (w >> 3);
}
inline uint32_t smallSigma1(uint32_t w) {
  return ror(w, 17) ^ ror(w, 19) ^ (w >> 10);
}

// SHA256RNDS2: two rounds on C, D, G, H (src1, lanes 3..0) and A, B, E, F
// (src2, lanes 3..0) with the inputs W+K in lanes 0 and 1 of wk (XMM0); the
// result holds the new A, B, E, F.
QUARN_TARGET_SHANI inline __m128i sha256rnds2(__m128i src1, __m128i src2,
                                              __m128i wk) {
  const Lanes cdgh = lanesOf(src1);
  const Lanes abef = lanesOf(src2);
  const Lanes input = lanesOf(wk);
  uint32_t a = abef.lane[3], b = abef.lane[2], e = abef.lane[1],
           f = abef.lane[0];
  uint32_t c = cdgh.lane[3], d = cdgh.lane[2], g = cdgh.lane[1],
           h = cdgh.lane[0];
  for (int i = 0; i < 2; ++i) {
    const uint32_t t = ch(e, f, g) + bigSigma1(e) + input.lane[i] + h;
    const uint32_t nextA = t + maj(a, b, c) + bigSigma0(a);
    const uint32_t nextE = t + d;
    h = g;
    g = f;
    f = e;
    e = nextE;
    d = c;
    c = b;
    b = a;
    a = nextA;
  }
  return fromLanes(a, b, e, f);
}

// SHA256MSG1: W0..W3 in src1, W4 in lane 0 of src2; lane i of the result
// is Wi + sigma0(Wi+1).
QUARN_TARGET_SHANI inline __m128i sha256msg1(__m128i src1, __m128i src2) {
  const Lanes w = lanesOf(src1);
  const uint32_t w4 = lanesOf(src2).lane[0];
  return fromLanes(
      w.lane[3] + smallSigma0(w4), w.lane[2] + smallSigma0(w.lane[3]),
      w.lane[1] + smallSigma0(w.lane[2]), w.lane[0] + smallSigma0(w.lane[1]));
}

// SHA256MSG2: W16..W19 from the partial sums in src1 and W14, W15 in lanes
// 2 and 3 of src2; W18 and W19 use the W16 and W17 just computed.
QUARN_TARGET_SHANI inline __m128i sha256msg2(__m128i src1, __m128i src2) {
  const Lanes sum = lanesOf(src1);
  const Lanes prior = lanesOf(src2);
  const uint32_t w16 = sum.lane[0] + smallSigma1(prior.lane[2]);
  const uint32_t w17 = sum.lane[1] + smallSigma1(prior.lane[3]);
  const uint32_t w18 = sum.lane[2] + smallSigma1(w16);
  const uint32_t w19 = sum.lane[3] + smallSigma1(w17);
  return fromLanes(w19, w18, w17, w16);
}

}  // namespace quarn_emulation

// The scalar code spills to the stack the state and message words that the
// instructions keep in registers. The kernel clears the registers as it
// returns; here that also wipes the stack the emulation used, so that a
// check of what the kernel leaves behind judges the kernel, not its
// emulation.
#define clearVectorRegisters()                       \
  (quarn::detail::wipeStackBelowCaller<16 * 1024>(), \
   quarn::detail::clearVectorRegisters())

#define _mm_sha256rnds2_epu32 quarn_emulation::sha256rnds2
#define _mm_sha256msg1_epu32 quarn_emulation::sha256msg1
#define _mm_sha256msg2_epu32 quarn_emulation::sha256msg2

#endif  // QUARN_TESTS_SHANI_EMULATED_H
