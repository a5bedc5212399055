// SPDX-License-Identifier: BSD-2-Clause
// AES kernels on AES-NI: one AESENC/AESDEC per round and block.
//
// Modes whose blocks are independent keep twelve blocks in flight (the loop
// of aes_x86_independent.h on XMM registers), so the pipelined AES units
// start a new round every cycle instead of waiting out the latency of one.
// CBC and CFB encryption chain each block to the one before; there nothing
// but the AES rounds sits between two blocks.
//
// Every block kernel takes its round keys from a copy on its own stack that
// is wiped when it returns (CipherKeys); the span kernels read the keys the
// caller keeps ready. Either way the keys are read again for each group of
// blocks (reloadKeys), never kept in a spill slot.
#include <cstdint>

#include "kernels/aes/aes_schedule_words.h"
#include "kernels/aes/aes_x86.h"
#include "platform/cpu_features.h"

#define QUARN_TARGET_LANES QUARN_TARGET_AESNI
#include "kernels/aes/aes_x86_independent.h"

namespace quarn::detail {
namespace {

constexpr size_t kBlockBytes = kAesBlockBytes;

QUARN_TARGET_AESNI inline __m128i load(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QUARN_TARGET_AESNI inline void store(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// --- key expansion ---------------------------------------------------------
//
// FIPS-197 KeyExpansion four words at a time, in XMM registers: every word
// is kept in a register and in the schedule alone, which the caller wipes
// (aesniExpandKey clears the registers). The S-box is AESENCLAST's, applied
// in hardware: no table indexed by the key.

// The four words of v, each XORed with those below it: w0, w0^w1, ...
QUARN_TARGET_AESNI inline __m128i runningXor(__m128i v) {
  v = _mm_xor_si128(v, _mm_slli_si128(v, 4));
  return _mm_xor_si128(v, _mm_slli_si128(v, 8));
}

// SubWord of word Word of v (RotWord first when Rotate), XOR `added`, in
// every lane: the word in all four columns, through AESENCLAST, whose
// ShiftRows moves nothing when the columns are equal and which ends by
// adding its key.
template <int Word, bool Rotate>
QUARN_TARGET_AESNI inline __m128i subWordInEveryLane(__m128i v, __m128i added) {
  constexpr char kFirst = 4 * Word;
  constexpr char b0 = kFirst + (Rotate ? 1 : 0);
  constexpr char b1 = kFirst + (Rotate ? 2 : 1);
  constexpr char b2 = kFirst + (Rotate ? 3 : 2);
  constexpr char b3 = kFirst + (Rotate ? 0 : 3);
  const __m128i columns =
      _mm_shuffle_epi8(v, _mm_setr_epi8(b0, b1, b2, b3, b0, b1, b2, b3, b0, b1,
                                        b2, b3, b0, b1, b2, b3));
  return _mm_aesenclast_si128(columns, added);
}

// RotWord(SubWord(word Word of v)) ^ Rcon, in every lane.
template <int Word>
QUARN_TARGET_AESNI inline __m128i rotatedSubWord(__m128i v, uint32_t rcon) {
  return subWordInEveryLane<Word, true>(v,
                                        _mm_set1_epi32(static_cast<int>(rcon)));
}

// The four words that follow a stretch of Nk words, from the four that
// open it, `earlier`, and what the rule adds to the first of them.
QUARN_TARGET_AESNI inline __m128i nextWords(__m128i earlier, __m128i added) {
  return _mm_xor_si128(runningXor(earlier), added);
}

// Each round key the four words of a stretch.
QUARN_TARGET_AESNI void expandKey128(const unsigned char* key,
                                     unsigned char* roundKeys) {
  __m128i w = load(key);
  store(roundKeys, w);
  uint32_t rcon = 0x01;
#pragma GCC unroll 10
  for (unsigned int r = 1; r <= kAes128Rounds; ++r) {
    w = nextWords(w, rotatedSubWord<3>(w, rcon));
    store(roundKeys + kBlockBytes * r, w);
    rcon = nextRcon(rcon);
  }
}

// Stretches of six words: four in `opening`, two in the low half of `rest`.
QUARN_TARGET_AESNI void expandKey192(const unsigned char* key,
                                     unsigned char* roundKeys) {
  constexpr unsigned int kWords = aesScheduleBytes(kAes192Rounds) / 4;
  __m128i opening = load(key);
  __m128i rest = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(key + 16));
  store(roundKeys, opening);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(roundKeys + 16), rest);
  uint32_t rcon = 0x01;
#pragma GCC unroll 8
  for (unsigned int i = kAes192KeyWords; i < kWords; i += kAes192KeyWords) {
    opening = nextWords(opening, rotatedSubWord<1>(rest, rcon));
    store(roundKeys + 4 * i, opening);
    if (i + 4 < kWords) {  // the last stretch ends with the schedule
      rest = nextWords(rest, _mm_shuffle_epi32(opening, 0xff));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(roundKeys + 4 * (i + 4)),
                       rest);
    }
    rcon = nextRcon(rcon);
  }
}

// Stretches of eight words, two round keys: the second half adds SubWord
// of the word before it, without RotWord or Rcon.
QUARN_TARGET_AESNI void expandKey256(const unsigned char* key,
                                     unsigned char* roundKeys) {
  __m128i opening = load(key);
  __m128i rest = load(key + kBlockBytes);
  store(roundKeys, opening);
  store(roundKeys + kBlockBytes, rest);
  uint32_t rcon = 0x01;
#pragma GCC unroll 7
  for (unsigned int r = 2; r <= kAes256Rounds; r += 2) {
    opening = nextWords(opening, rotatedSubWord<3>(rest, rcon));
    store(roundKeys + kBlockBytes * r, opening);
    if (r < kAes256Rounds) {  // the last stretch ends with the schedule
      rest = nextWords(
          rest, subWordInEveryLane<3, false>(opening, _mm_setzero_si128()));
      store(roundKeys + kBlockBytes * (r + 1), rest);
    }
    rcon = nextRcon(rcon);
  }
}

// --- chained modes ---------------------------------------------------------

// Rounds 1..Nr-1 of one block whose round-0 key is already added.
template <unsigned int Nr>
QUARN_TARGET_AESNI inline __m128i middleRounds(const __m128i* k, __m128i s) {
#pragma GCC unroll 15
  for (unsigned int r = 1; r < Nr; ++r) s = _mm_aesenc_si128(s, k[r]);
  return s;
}

// C_j = E(P_j ^ C_j-1). The state of block j+1 after round 0 is
// C_j ^ P_j+1 ^ k0, so the last round of block j adds that sum together with
// its own key: only AES rounds separate one block from the next.
struct CbcEncrypt {
  template <unsigned int Nr>
  QUARN_TARGET_AESNI static void run(const unsigned char* roundKeys,
                                     unsigned char chain[16],
                                     const unsigned char* in,
                                     unsigned char* out, size_t blocks) {
    if (blocks == 0) return;
    const CipherKeys keys(roundKeys, Nr, false);
    const __m128i* k = keys.key;
    __m128i state = _mm_xor_si128(_mm_xor_si128(load(chain), load(in)), k[0]);
    for (size_t j = 1; j < blocks; ++j) {
      reloadKeys(k);
      const __m128i nextIn = _mm_xor_si128(load(in + kBlockBytes * j), k[0]);
      state = _mm_aesenclast_si128(middleRounds<Nr>(k, state),
                                   _mm_xor_si128(k[Nr], nextIn));
      store(out + kBlockBytes * (j - 1), _mm_xor_si128(state, nextIn));
    }
    reloadKeys(k);
    const __m128i last =
        _mm_aesenclast_si128(middleRounds<Nr>(k, state), k[Nr]);
    store(out + kBlockBytes * (blocks - 1), last);
    store(chain, last);
  }
};

// C_j = P_j ^ E(C_j-1). The next block starts from C_j ^ k0, which the last
// round yields directly when it adds P_j ^ k0 together with its own key.
struct CfbEncrypt {
  template <unsigned int Nr>
  QUARN_TARGET_AESNI static void run(const unsigned char* roundKeys,
                                     unsigned char chain[16],
                                     const unsigned char* in,
                                     unsigned char* out, size_t blocks) {
    const CipherKeys keys(roundKeys, Nr, false);
    const __m128i* k = keys.key;
    __m128i state = _mm_xor_si128(load(chain), k[0]);
    for (size_t j = 0; j < blocks; ++j) {
      reloadKeys(k);
      const __m128i mask =
          _mm_xor_si128(_mm_xor_si128(k[Nr], k[0]), load(in + kBlockBytes * j));
      state = _mm_aesenclast_si128(middleRounds<Nr>(k, state), mask);
      store(out + kBlockBytes * j, _mm_xor_si128(state, k[0]));
    }
    store(chain, _mm_xor_si128(state, k[0]));
  }
};

// --- independent blocks ----------------------------------------------------

// One block per XMM register, for the loop in aes_x86_independent.h, which
// the VAES set runs on YMM registers.
struct Xmm {
  using Vector = __m128i;
  static constexpr size_t kBlocks = 1;
  static constexpr bool kWritesOpmasks = false;

  // The round keys where they are.
  struct Keys {
    static constexpr bool kInRegisters = false;
    Keys(const __m128i* keys, unsigned int) : key(keys) {}
    const __m128i* key;
  };
  template <unsigned int>
  using SpanKeys = Keys;

  template <size_t Count>
  QUARN_TARGET_AESNI static Vector load(const unsigned char* p, size_t first) {
    return quarn::detail::load(p + kBlockBytes * first);
  }
  template <size_t Count>
  QUARN_TARGET_AESNI static void store(unsigned char* p, size_t first,
                                       Vector v) {
    quarn::detail::store(p + kBlockBytes * first, v);
  }
  template <size_t Count>
  QUARN_TARGET_AESNI static Vector afterChain(__m128i chain,
                                              const unsigned char*) {
    return chain;
  }

  QUARN_TARGET_AESNI static Vector xorOf(Vector a, Vector b) {
    return _mm_xor_si128(a, b);
  }
  QUARN_TARGET_AESNI static Vector encRound(Vector x, Vector k) {
    return _mm_aesenc_si128(x, k);
  }
  QUARN_TARGET_AESNI static Vector encLastRound(Vector x, Vector k) {
    return _mm_aesenclast_si128(x, k);
  }
  QUARN_TARGET_AESNI static Vector decRound(Vector x, Vector k) {
    return _mm_aesdec_si128(x, k);
  }
  QUARN_TARGET_AESNI static Vector decLastRound(Vector x, Vector k) {
    return _mm_aesdeclast_si128(x, k);
  }
};

constexpr AesKernels kAesniKernels = x86AesKernels<Xmm>("aesni");

}  // namespace

CipherKeys::CipherKeys(const unsigned char* roundKeys, unsigned int rounds,
                       bool inverse) {
  if (!inverse) {
    for (unsigned int r = 0; r <= rounds; ++r)
      key[r] = load(roundKeys + kBlockBytes * r);
    return;
  }
  key[0] = load(roundKeys + kBlockBytes * rounds);
  for (unsigned int r = 1; r < rounds; ++r)
    key[r] = _mm_aesimc_si128(load(roundKeys + kBlockBytes * (rounds - r)));
  key[rounds] = load(roundKeys);
}

void aesniExpandKey(const unsigned char* key, unsigned int nk,
                    unsigned char* roundKeys) {
  switch (nk) {
    case kAes128KeyWords:
      expandKey128(key, roundKeys);
      break;
    case kAes192KeyWords:
      expandKey192(key, roundKeys);
      break;
    default:
      expandKey256(key, roundKeys);
      break;
  }
  clearVectorRegisters();
}

void aesniCbcEncrypt(const unsigned char* roundKeys, unsigned int rounds,
                     unsigned char chain[16], const unsigned char* in,
                     unsigned char* out, size_t blocks) {
  forRounds<CbcEncrypt>(roundKeys, rounds, chain, in, out, blocks);
}

void aesniCfbEncrypt(const unsigned char* roundKeys, unsigned int rounds,
                     unsigned char chain[16], const unsigned char* in,
                     unsigned char* out, size_t blocks) {
  forRounds<CfbEncrypt>(roundKeys, rounds, chain, in, out, blocks);
}

const AesKernels* aesniKernels() {
  return canRunAesni(cpuFeatures()) ? &kAesniKernels : nullptr;
}

}  // namespace quarn::detail
