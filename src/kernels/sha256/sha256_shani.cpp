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
    const unsigned char* const (&data)[Streams], size_t offset) {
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

// Four streams' states, word-major as the lane kernels keep them (word i
// of stream s at state[4 i + s]), straight into the register pairs: the
// pair of one stream takes its words from four rows, so two rounds of
// unpacks gather them for all four at once.
QUARN_TARGET_SHANI inline void loadFourStates(const uint32_t* state,
                                              __m128i (&abef)[4],
                                              __m128i (&cdgh)[4]) {
  __m128i row[8];
  for (int i = 0; i < 8; ++i)
    row[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4 * i));
  // Lanes f e b a from rows 5, 4, 1, 0; lanes h g d c from rows 7, 6, 3, 2.
  const __m128i fe01 = _mm_unpacklo_epi32(row[5], row[4]);
  const __m128i fe23 = _mm_unpackhi_epi32(row[5], row[4]);
  const __m128i ba01 = _mm_unpacklo_epi32(row[1], row[0]);
  const __m128i ba23 = _mm_unpackhi_epi32(row[1], row[0]);
  const __m128i hg01 = _mm_unpacklo_epi32(row[7], row[6]);
  const __m128i hg23 = _mm_unpackhi_epi32(row[7], row[6]);
  const __m128i dc01 = _mm_unpacklo_epi32(row[3], row[2]);
  const __m128i dc23 = _mm_unpackhi_epi32(row[3], row[2]);
  abef[0] = _mm_unpacklo_epi64(fe01, ba01);
  abef[1] = _mm_unpackhi_epi64(fe01, ba01);
  abef[2] = _mm_unpacklo_epi64(fe23, ba23);
  abef[3] = _mm_unpackhi_epi64(fe23, ba23);
  cdgh[0] = _mm_unpacklo_epi64(hg01, dc01);
  cdgh[1] = _mm_unpackhi_epi64(hg01, dc01);
  cdgh[2] = _mm_unpacklo_epi64(hg23, dc23);
  cdgh[3] = _mm_unpackhi_epi64(hg23, dc23);
}

// The inverse of loadFourStates.
QUARN_TARGET_SHANI inline void storeFourStates(const __m128i (&abef)[4],
                                               const __m128i (&cdgh)[4],
                                               uint32_t* state) {
  // Streams 0 and 1 side by side: f0 f1 e0 e1, then b0 b1 a0 a1.
  const __m128i fe01 = _mm_unpacklo_epi32(abef[0], abef[1]);
  const __m128i ba01 = _mm_unpackhi_epi32(abef[0], abef[1]);
  const __m128i fe23 = _mm_unpacklo_epi32(abef[2], abef[3]);
  const __m128i ba23 = _mm_unpackhi_epi32(abef[2], abef[3]);
  const __m128i hg01 = _mm_unpacklo_epi32(cdgh[0], cdgh[1]);
  const __m128i dc01 = _mm_unpackhi_epi32(cdgh[0], cdgh[1]);
  const __m128i hg23 = _mm_unpacklo_epi32(cdgh[2], cdgh[3]);
  const __m128i dc23 = _mm_unpackhi_epi32(cdgh[2], cdgh[3]);
  const __m128i row[8] = {
      _mm_unpackhi_epi64(ba01, ba23), _mm_unpacklo_epi64(ba01, ba23),
      _mm_unpackhi_epi64(dc01, dc23), _mm_unpacklo_epi64(dc01, dc23),
      _mm_unpackhi_epi64(fe01, fe23), _mm_unpacklo_epi64(fe01, fe23),
      _mm_unpackhi_epi64(hg01, hg23), _mm_unpacklo_epi64(hg01, hg23)};
  for (int i = 0; i < 8; ++i)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4 * i), row[i]);
}

// The lane kernel's body (sha256_lanes.h) for four streams.
__attribute__((noinline)) QUARN_TARGET_SHANI void compressFourStreams(
    uint32_t* state, const Sha256LaneBlocks& blocks) {
  __m128i abef[4], cdgh[4];
  loadFourStates(state, abef, cdgh);
  for (size_t n = 0; n < blocks.blocks;) {
    const unsigned char* from[4];
    const size_t end = blocks.run(4, n, from);
    for (size_t offset = 0; n < end; ++n, offset += kSha256BlockBytes)
      compressStreamsBlock<4>(abef, cdgh, from, offset);
  }
  storeFourStates(abef, cdgh, state);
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
static_assert(kShaniStreams == 4,
              "compressFourStreams gathers and scatters four states");

// The streams' words pass through the stack when registers run short (the
// kernel's frame and the red zone below it, under 1 KiB), and the registers
// held them.
void shaniStreams(uint32_t* state, const Sha256LaneBlocks& blocks) {
  compressFourStreams(state, blocks);
  wipeStackBelowCaller<1024>();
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
