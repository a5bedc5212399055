// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 block compression on the x86 SHA extensions.
//
// SHA256RNDS2 performs two rounds on the state held as the register pair
// ABEF / CDGH, taking the two round inputs W + K from the low half of XMM0.
// SHA256MSG1 and SHA256MSG2 compute four schedule words at a time. Every
// function here is compiled for the SHA and SSE4.1 extensions on its own,
// so the rest of the library stays baseline x86-64.
#include <immintrin.h>

#include <cstdint>

#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_lanes.h"
#include "kernels/sha256/sha256_round_constants.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

#ifndef QUARN_TARGET_SHANI
#define QUARN_TARGET_SHANI __attribute__((target("sha,sse4.1")))
#endif

namespace quarn::detail {
namespace {

// The 16 bytes at p as four big-endian words, the first in lane 0.
QUARN_TARGET_SHANI inline __m128i loadWords(const unsigned char* p) {
  const __m128i byteSwap =
      _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                          byteSwap);
}

// W(t..t+3) from the four words groups before it: w0 = W(t-16..t-13) up to
// w3 = W(t-4..t-1).
QUARN_TARGET_SHANI inline __m128i nextWords(__m128i w0, __m128i w1, __m128i w2,
                                            __m128i w3) {
  __m128i sum = _mm_sha256msg1_epu32(w0, w1);  // W(t-16) + s0(W(t-15))
  sum = _mm_add_epi32(sum, _mm_alignr_epi8(w3, w2, 4));  // + W(t-7)
  return _mm_sha256msg2_epu32(sum, w3);                  // + s1(W(t-2))
}

// Four rounds with the words w. Each SHA256RNDS2 leaves the next ABEF in
// the register that held CDGH, whose new value is the old ABEF; so after two
// of them both registers are back in their roles.
QUARN_TARGET_SHANI inline void fourRounds(__m128i& abef, __m128i& cdgh,
                                          __m128i w, int firstRound) {
  const __m128i k = _mm_load_si128(
      reinterpret_cast<const __m128i*>(kSha256RoundConstants + firstRound));
  const __m128i wk = _mm_add_epi32(w, k);
  cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
  abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));
}

// H0..H7 regrouped into the instructions' register pair: ABEF holds A in
// the top lane down to F in lane 0, CDGH likewise C down to H. The names of
// the other vectors list their lanes from lane 0 up.
QUARN_TARGET_SHANI inline void toRegisterPair(__m128i abcd, __m128i efgh,
                                              __m128i& abef, __m128i& cdgh) {
  const __m128i badc = _mm_shuffle_epi32(abcd, 0xb1);
  const __m128i hgfe = _mm_shuffle_epi32(efgh, 0x1b);
  abef = _mm_alignr_epi8(badc, hgfe, 8);     // lanes f e b a
  cdgh = _mm_blend_epi16(hgfe, badc, 0xf0);  // lanes h g d c
}

// Back from the register pair to H0..H3 and H4..H7.
QUARN_TARGET_SHANI inline void fromRegisterPair(__m128i abef, __m128i cdgh,
                                                __m128i& abcd, __m128i& efgh) {
  const __m128i lanesAbef = _mm_shuffle_epi32(abef, 0x1b);  // lanes a b e f
  const __m128i lanesGhcd = _mm_shuffle_epi32(cdgh, 0xb1);  // lanes g h c d
  abcd = _mm_blend_epi16(lanesAbef, lanesGhcd, 0xf0);
  efgh = _mm_alignr_epi8(lanesGhcd, lanesAbef, 8);
}

// One block of each of the Streams messages at data[s] + offset, their
// rounds interleaved group by group: the streams' SHA256RNDS2 chains are
// independent, so each one's latency is hidden behind the others'.
template <int Streams>
QUARN_TARGET_SHANI inline void compressStreamsBlock(
    __m128i (&abef)[Streams], __m128i (&cdgh)[Streams],
    const unsigned char* const* data, size_t offset) {
  __m128i savedAbef[Streams], savedCdgh[Streams], w[Streams][4];
  for (int s = 0; s < Streams; ++s) {
    savedAbef[s] = abef[s];
    savedCdgh[s] = cdgh[s];
    for (int i = 0; i < 4; ++i) w[s][i] = loadWords(data[s] + offset + 16 * i);
  }
#pragma GCC unroll 16
  for (int group = 0; group < 16; ++group) {
    for (int s = 0; s < Streams; ++s) {
      __m128i* ws = w[s];
      if (group >= 4)
        ws[group % 4] = nextWords(ws[group % 4], ws[(group + 1) % 4],
                                  ws[(group + 2) % 4], ws[(group + 3) % 4]);
      fourRounds(abef[s], cdgh[s], ws[group % 4], 4 * group);
    }
  }
  for (int s = 0; s < Streams; ++s) {
    abef[s] = _mm_add_epi32(abef[s], savedAbef[s]);
    cdgh[s] = _mm_add_epi32(cdgh[s], savedCdgh[s]);
  }
}

// The lane kernel's body (sha256_lanes.h): the state word-major, word i of
// stream s at state[i * Streams + s].
template <int Streams>
__attribute__((noinline)) QUARN_TARGET_SHANI void compressStreams(
    uint32_t* state, const unsigned char* const* data, size_t blocks) {
  __m128i abef[Streams], cdgh[Streams];
  for (int s = 0; s < Streams; ++s) {
    const uint32_t* w = state + s;
    const __m128i abcd = _mm_set_epi32(
        static_cast<int>(w[3 * Streams]), static_cast<int>(w[2 * Streams]),
        static_cast<int>(w[Streams]), static_cast<int>(w[0]));
    const __m128i efgh = _mm_set_epi32(
        static_cast<int>(w[7 * Streams]), static_cast<int>(w[6 * Streams]),
        static_cast<int>(w[5 * Streams]), static_cast<int>(w[4 * Streams]));
    toRegisterPair(abcd, efgh, abef[s], cdgh[s]);
  }
  for (size_t n = 0; n < blocks; ++n)
    compressStreamsBlock<Streams>(abef, cdgh, data, n * kSha256BlockBytes);
  for (int s = 0; s < Streams; ++s) {
    alignas(16) uint32_t words[8];
    __m128i abcd, efgh;
    fromRegisterPair(abef[s], cdgh[s], abcd, efgh);
    _mm_store_si128(reinterpret_cast<__m128i*>(words), abcd);
    _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), efgh);
    for (int i = 0; i < 8; ++i) state[i * Streams + s] = words[i];
    secureWipe(words, sizeof words);
  }
}

QUARN_TARGET_SHANI void compressBlocks(uint32_t state[8],
                                       const unsigned char* data,
                                       size_t blocks) {
  __m128i abef, cdgh;
  toRegisterPair(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)),
                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)),
                 abef, cdgh);

  for (; blocks > 0; --blocks, data += kSha256BlockBytes) {
    const __m128i savedAbef = abef;
    const __m128i savedCdgh = cdgh;

    __m128i w[4] = {loadWords(data), loadWords(data + 16), loadWords(data + 32),
                    loadWords(data + 48)};
#pragma GCC unroll 16
    for (int group = 0; group < 16; ++group) {
      if (group >= 4)
        w[group % 4] = nextWords(w[group % 4], w[(group + 1) % 4],
                                 w[(group + 2) % 4], w[(group + 3) % 4]);
      fourRounds(abef, cdgh, w[group % 4], 4 * group);
    }

    abef = _mm_add_epi32(abef, savedAbef);
    cdgh = _mm_add_epi32(cdgh, savedCdgh);
  }

  __m128i abcd, efgh;
  fromRegisterPair(abef, cdgh, abcd, efgh);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), abcd);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), efgh);
}

// The registers held the hash state and message words, which may be secret.
void shaniBlocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
  compressBlocks(state, data, blocks);
  clearVectorRegisters();
}

// Streams interleaved, as measured on an AMD EPYC of family 26 (Zen 5,
// bench/sha256_many_bench.cpp): 16 messages of 64 KiB ran 1.45 times as
// fast as one at a time with two streams, 1.65 with three, 1.75 with four,
// though four spill some words to the stack.
constexpr int kShaniStreams = 4;

// The streams' words pass through the stack when registers run short, and
// the registers held them.
void shaniStreams(uint32_t* state, const unsigned char* const* data,
                  size_t blocks) {
  compressStreams<kShaniStreams>(state, data, blocks);
  wipeStackBelowCaller<512>();
  clearVectorRegisters();
}

}  // namespace

Sha256LaneKernel sha256ShaniLanes() {
  return {canRunShani(cpuFeatures()) ? &shaniStreams : nullptr, kShaniStreams};
}

Sha256BlocksFn sha256ShaniBlocks() {
  return canRunShani(cpuFeatures()) ? &shaniBlocks : nullptr;
}

}  // namespace quarn::detail
