// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 block compression for x86-64 CPUs without the SHA extensions: the
// message schedule in AVX2 vector registers, the rounds in scalar registers
// with the BMI rotate (RORX) and and-not (ANDN).
//
// The schedule of two blocks is computed at once, one block in each 128-bit
// lane of a YMM register, four words per register. Each group of four words
// plus their round constants goes to a small stack area, one half per
// block; the rounds of the first block run while the schedule is being
// extended, those of the second block afterwards from the stack. A lone
// last block takes the same path with itself in both lanes and keeps only
// the low lane. Every function here is compiled for AVX2, BMI1 and BMI2 on
// its own, so the rest of the library stays baseline x86-64.
#include <immintrin.h>

#include <cstdint>

#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_round_constants.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

#ifndef QUARN_TARGET_AVX2
#define QUARN_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2")))
#endif
// The helpers are always inlined: called out of line, a function taking the
// working variables by reference would need them in memory.
#define QUARN_INLINE_AVX2 \
  QUARN_TARGET_AVX2 inline __attribute__((always_inline))

namespace quarn::detail {
namespace {

// The stack area holds W(t) + K(t) for the 64 rounds of the low lane's
// block, then of the high lane's block.
constexpr int kRounds = 64;
using ScheduleArea = uint32_t[2 * kRounds];

// ---- Message schedule, two blocks at a time ----

// Within each 128-bit lane, the four 32-bit words of 16 message bytes in
// big-endian order.
QUARN_INLINE_AVX2 __m256i byteSwapWords(__m256i v) {
  const __m256i order =
      _mm256_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL,
                        0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  return _mm256_shuffle_epi8(v, order);
}

QUARN_INLINE_AVX2 __m128i load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Words 4i..4i+3 of block `low` in the low lane and of block `high` in the
// high lane.
QUARN_INLINE_AVX2 __m256i loadWords(const unsigned char* low,
                                    const unsigned char* high, int i) {
  const __m256i bytes = _mm256_inserti128_si256(
      _mm256_castsi128_si256(load128(low + 16 * i)), load128(high + 16 * i), 1);
  return byteSwapWords(bytes);
}

// sigma0 (FIPS 180-4, 4.6) of each word: ROTR 7 ^ ROTR 18 ^ SHR 3.
QUARN_INLINE_AVX2 __m256i smallSigma0(__m256i x) {
  const __m256i right = _mm256_xor_si256(
      _mm256_xor_si256(_mm256_srli_epi32(x, 7), _mm256_srli_epi32(x, 18)),
      _mm256_srli_epi32(x, 3));
  const __m256i left =
      _mm256_xor_si256(_mm256_slli_epi32(x, 25), _mm256_slli_epi32(x, 14));
  return _mm256_xor_si256(right, left);
}

// sigma1 (ROTR 17 ^ ROTR 19 ^ SHR 10) of words 0 and 2 of each lane of
// `pairs`, whose words 1 and 3 repeat words 0 and 2: a 64-bit shift of a
// word standing in both halves of a quadword leaves its rotation in the low
// half. The results land in words 0 and 2; words 1 and 3 are left over.
QUARN_INLINE_AVX2 __m256i smallSigma1OfPairs(__m256i pairs) {
  const __m256i rotations = _mm256_xor_si256(_mm256_srli_epi64(pairs, 17),
                                             _mm256_srli_epi64(pairs, 19));
  return _mm256_xor_si256(rotations, _mm256_srli_epi32(pairs, 10));
}

// W(t..t+3) from the four groups before it, x0 = W(t-16..t-13) up to
// x3 = W(t-4..t-1), in each lane: W(t) = sigma1(W(t-2)) + W(t-7) +
// sigma0(W(t-15)) + W(t-16).
QUARN_INLINE_AVX2 __m256i nextWords(__m256i x0, __m256i x1, __m256i x2,
                                    __m256i x3) {
  // Words 0 and 2 of a result to words 0 and 1 or to words 2 and 3, the
  // others zero (a byte index with its top bit set yields zero).
  const __m256i toLow =
      _mm256_set_epi64x(-1, 0x0b0a090803020100LL, -1, 0x0b0a090803020100LL);
  const __m256i toHigh =
      _mm256_set_epi64x(0x0b0a090803020100LL, -1, 0x0b0a090803020100LL, -1);

  const __m256i w15 = _mm256_alignr_epi8(x1, x0, 4);  // W(t-15..t-12)
  const __m256i w7 = _mm256_alignr_epi8(x3, x2, 4);   // W(t-7..t-4)
  const __m256i partial =
      _mm256_add_epi32(_mm256_add_epi32(x0, w7), smallSigma0(w15));

  // W(t) and W(t+1) need sigma1 of W(t-2) and W(t-1), words 2 and 3 of x3.
  const __m256i last2 = _mm256_shuffle_epi32(x3, 0xfa);  // words 2 2 3 3
  const __m256i low = _mm256_add_epi32(
      partial, _mm256_shuffle_epi8(smallSigma1OfPairs(last2), toLow));
  // W(t+2) and W(t+3) need sigma1 of W(t) and W(t+1), just computed.
  const __m256i first2 = _mm256_shuffle_epi32(low, 0x50);  // words 0 0 1 1
  return _mm256_add_epi32(
      low, _mm256_shuffle_epi8(smallSigma1OfPairs(first2), toHigh));
}

// Adds the round constants of group g (rounds 4g..4g+3) to w and stores the
// sums of the low lane, and with Pair those of the high lane.
template <bool Pair>
QUARN_INLINE_AVX2 void storeGroup(ScheduleArea& area, int g, __m256i w) {
  const __m256i k = _mm256_broadcastsi128_si256(_mm_load_si128(
      reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * g)));
  const __m256i sum = _mm256_add_epi32(w, k);
  _mm_store_si128(reinterpret_cast<__m128i*>(area + 4 * g),
                  _mm256_castsi256_si128(sum));
  if (Pair)
    _mm_store_si128(reinterpret_cast<__m128i*>(area + kRounds + 4 * g),
                    _mm256_extracti128_si256(sum, 1));
}

// ---- Rounds, one block at a time ----

QUARN_INLINE_AVX2 uint32_t rotateRight(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// The working variables a..h of FIPS 180-4, 6.2.2, or the hash values
// H0..H7 between blocks.
struct Working {
  uint32_t a, b, c, d, e, f, g, h;
};

// An empty asm statement that claims to change x: the compiler must take x
// as it is here, so a sum continued from it is not regrouped across it.
QUARN_INLINE_AVX2 void takeAsIs(uint32_t& x) { __asm__("" : "+r"(x)); }

// One round with W + K = wk on the variables in their current roles. The
// values are not moved along: the caller rotates the roles, so the variable
// that received the new a plays a next, the one that received the new e
// plays e.
//
// The new e = d + T1 is summed from the operands that are ready first, so
// it waits only for one addition after Sigma1(e); T1 then comes back as the
// new e minus d. Ch(e, f, g) is added as its two disjoint halves, and
// Maj(a, b, c) is b ^ ((a ^ b) & (b ^ c)), where b ^ c is a ^ b of the round
// before, kept in lastAb.
QUARN_INLINE_AVX2 void round(uint32_t a, uint32_t b, uint32_t& d, uint32_t e,
                             uint32_t f, uint32_t g, uint32_t& h,
                             uint32_t& lastAb, uint32_t wk) {
  uint32_t newE = d + h + wk;
  takeAsIs(newE);
  newE += e & f;
  takeAsIs(newE);
  newE += ~e & g;
  takeAsIs(newE);
  newE += rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
  const uint32_t t1 = newE - d;
  d = newE;

  const uint32_t sigma0 =
      rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
  const uint32_t ab = a ^ b;
  h = t1 + (b ^ (ab & lastAb)) + sigma0;
  lastAb = ab;
}

// Four rounds on words wk[0..3]; afterwards the roles have moved by four:
// e..h, a..d play a..h.
QUARN_INLINE_AVX2 void fourRounds(uint32_t& a, uint32_t& b, uint32_t& c,
                                  uint32_t& d, uint32_t& e, uint32_t& f,
                                  uint32_t& g, uint32_t& h, uint32_t& lastAb,
                                  const uint32_t* wk) {
  round(a, b, d, e, f, g, h, lastAb, wk[0]);
  round(h, a, c, d, e, f, g, lastAb, wk[1]);
  round(g, h, b, c, d, e, f, lastAb, wk[2]);
  round(f, g, a, b, c, d, e, lastAb, wk[3]);
}

// Rounds 8j..8j+7 of one block on its words wk[8j..8j+7].
QUARN_INLINE_AVX2 void eightRounds(Working& v, uint32_t& lastAb,
                                   const uint32_t* wk, int j) {
  fourRounds(v.a, v.b, v.c, v.d, v.e, v.f, v.g, v.h, lastAb, wk + 8 * j);
  fourRounds(v.e, v.f, v.g, v.h, v.a, v.b, v.c, v.d, lastAb, wk + 8 * j + 4);
}

QUARN_INLINE_AVX2 void addInto(Working& hash, const Working& v) {
  hash.a += v.a;
  hash.b += v.b;
  hash.c += v.c;
  hash.d += v.d;
  hash.e += v.e;
  hash.f += v.f;
  hash.g += v.g;
  hash.h += v.h;
}

// ---- Both together ----

// Compresses block `low` into hash, computing its schedule into area on the
// way, and with Pair the schedule of block `high` alongside, whose rounds
// follow from the area. The first block's rounds are interleaved with the
// schedule extension, eight rounds per two new groups, so the two run side
// by side.
template <bool Pair>
QUARN_INLINE_AVX2 void compressBlocks(Working& hash, const unsigned char* low,
                                      const unsigned char* high,
                                      ScheduleArea& area) {
  __m256i x0 = loadWords(low, high, 0);
  __m256i x1 = loadWords(low, high, 1);
  __m256i x2 = loadWords(low, high, 2);
  __m256i x3 = loadWords(low, high, 3);
  storeGroup<Pair>(area, 0, x0);
  storeGroup<Pair>(area, 1, x1);
  storeGroup<Pair>(area, 2, x2);
  storeGroup<Pair>(area, 3, x3);

  Working v = hash;
  uint32_t lastAb = v.b ^ v.c;
  for (int j = 0; j < 6; j += 2) {
    x0 = nextWords(x0, x1, x2, x3);
    storeGroup<Pair>(area, 2 * j + 4, x0);
    x1 = nextWords(x1, x2, x3, x0);
    storeGroup<Pair>(area, 2 * j + 5, x1);
    eightRounds(v, lastAb, area, j);
    x2 = nextWords(x2, x3, x0, x1);
    storeGroup<Pair>(area, 2 * j + 6, x2);
    x3 = nextWords(x3, x0, x1, x2);
    storeGroup<Pair>(area, 2 * j + 7, x3);
    eightRounds(v, lastAb, area, j + 1);
  }
  for (int j = 6; j < 8; ++j) eightRounds(v, lastAb, area, j);
  addInto(hash, v);

  if (!Pair) return;
  v = hash;
  lastAb = v.b ^ v.c;
  for (int j = 0; j < 8; ++j) eightRounds(v, lastAb, area + kRounds, j);
  addInto(hash, v);
}

QUARN_TARGET_AVX2 void hashBlocks(uint32_t state[8], const unsigned char* data,
                                  size_t blocks) {
  alignas(16) ScheduleArea area;
  // Only the half a lone block uses is written and wiped then.
  const ScopedWipe wipe(area, blocks >= 2 ? sizeof area : sizeof area / 2);
  Working hash = {state[0], state[1], state[2], state[3],
                  state[4], state[5], state[6], state[7]};
  for (; blocks >= 2; blocks -= 2, data += 2 * kSha256BlockBytes)
    compressBlocks<true>(hash, data, data + kSha256BlockBytes, area);
  if (blocks == 1) compressBlocks<false>(hash, data, data, area);
  state[0] = hash.a;
  state[1] = hash.b;
  state[2] = hash.c;
  state[3] = hash.d;
  state[4] = hash.e;
  state[5] = hash.f;
  state[6] = hash.g;
  state[7] = hash.h;
}

// The registers held the hash state and message words, which may be secret.
void avx2Blocks(uint32_t state[8], const unsigned char* data, size_t blocks) {
  hashBlocks(state, data, blocks);
  clearScratchRegisters();
}

}  // namespace

Sha256BlocksFn sha256Avx2Blocks() {
  return canRunAvx2Sha256(cpuFeatures()) ? &avx2Blocks : nullptr;
}

}  // namespace quarn::detail
