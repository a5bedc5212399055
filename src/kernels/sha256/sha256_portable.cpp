// SPDX-License-Identifier: BSD-2-Clause
// The portable SHA-256 compression (FIPS 180-4, section 6.2.2) on the
// state words H0..H7, one 64-byte block after another.
#include <cstring>

#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_round_constants.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

// a rotated right by c bits.
inline uint32_t rotate(uint32_t a, uint32_t c) {
  return (a >> c) | (a << ((32 - c) & 31));
}

// x with its four bytes in reverse order.
inline uint32_t swap(uint32_t x) {
  return (x >> 24) | ((x >> 8) & 0x0000ff00) | ((x << 8) & 0x00ff0000) |
         (x << 24);
}

// Sigma1(e) + Ch(e, f, g).
inline uint32_t f1(uint32_t e, uint32_t f, uint32_t g) {
  const uint32_t sigma1 = rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25);
  const uint32_t choose = g ^ (e & (f ^ g));
  return sigma1 + choose;
}

// Sigma0(a) + Maj(a, b, c).
inline uint32_t f2(uint32_t a, uint32_t b, uint32_t c) {
  const uint32_t sigma0 = rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22);
  const uint32_t majority = (a & b) | (c & (a | b));
  return sigma0 + majority;
}

// W(0)..W(15) from the block, which may lie at any address: each word is
// copied out bytewise and then turned into the big-endian value the
// standard reads.
void loadMessageWords(const unsigned char* block, uint32_t words[16]) {
  for (int i = 0; i < 16; ++i) {
    uint32_t word;
    std::memcpy(&word, block + 4 * i, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    words[i] = swap(word);
#else
    words[i] = word;
#endif
  }
}

// W(t) for the eight rounds from `first` on.
inline void extendSchedule(uint32_t words[64], int first) {
  for (int t = first; t < first + 8; ++t) {
    const uint32_t w15 = words[t - 15];
    const uint32_t w2 = words[t - 2];
    const uint32_t sigma0 = rotate(w15, 7) ^ rotate(w15, 18) ^ (w15 >> 3);
    const uint32_t sigma1 = rotate(w2, 17) ^ rotate(w2, 19) ^ (w2 >> 10);
    words[t] = sigma1 + words[t - 7] + sigma0 + words[t - 16];
  }
}

// Round t on the variables in their current roles. Instead of moving all
// eight values along, the caller rotates the roles: the variable that
// received x + y plays a next, the one that received d + x plays e.
inline void round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e,
                  uint32_t f, uint32_t g, uint32_t& h, const uint32_t* words,
                  int t) {
  const uint32_t x = f1(e, f, g) + h + kSha256RoundConstants[t] + words[t];
  const uint32_t y = f2(a, b, c);
  d += x;
  h = x + y;
}

// `words` is the caller's room for the message schedule.
void compressBlock(uint32_t state[8], const unsigned char* block,
                   uint32_t words[64]) {
  loadMessageWords(block, words);

  uint32_t a = state[0];
  uint32_t b = state[1];
  uint32_t c = state[2];
  uint32_t d = state[3];
  uint32_t e = state[4];
  uint32_t f = state[5];
  uint32_t g = state[6];
  uint32_t h = state[7];

  // Eight rounds bring every variable back to its own role.
  for (int t = 0; t < 64; t += 8) {
    if (t >= 16) extendSchedule(words, t);
    round(a, b, c, d, e, f, g, h, words, t);
    round(h, a, b, c, d, e, f, g, words, t + 1);
    round(g, h, a, b, c, d, e, f, words, t + 2);
    round(f, g, h, a, b, c, d, e, words, t + 3);
    round(e, f, g, h, a, b, c, d, words, t + 4);
    round(d, e, f, g, h, a, b, c, words, t + 5);
    round(c, d, e, f, g, h, a, b, words, t + 6);
    round(b, c, d, e, f, g, h, a, words, t + 7);
  }

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  state[5] += f;
  state[6] += g;
  state[7] += h;
}

}  // namespace

// The message schedule is the message's, so it is wiped once the last block
// is done, and so are the registers: the rounds keep words in general
// registers, and the C library's copies of the message (the hasher's buffer)
// pass through vector registers, ZMM16..31 among them where there is
// AVX-512, which no later kernel call of this set would clear.
void portableSha256Blocks(uint32_t state[8], const unsigned char* data,
                          size_t blocks) {
  {
    SecretArray<uint32_t, 64> words;
    for (size_t i = 0; i < blocks; ++i)
      compressBlock(state, data + i * kSha256BlockBytes, words.data());
  }
  clearScratchRegisters();
}

}  // namespace quarn::detail
