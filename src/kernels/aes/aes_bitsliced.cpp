// SPDX-License-Identifier: BSD-2-Clause
// AES kernels without tables: four blocks at a time, bitsliced into eight
// 64-bit words, for CPUs without AES instructions.
//
// Layout. Slice b of a batch holds bit b of each of its 64 bytes. The byte in
// row r and column c of block k (the FIPS-197 state s[r][c], input byte
// r + 4c) is bit 16 r + 4 c + 2 (k & 1) + (k >> 1). So every row of the four
// states is one 16-bit field: ShiftRows turns each field by 4 r bits, and the
// other rows of a column, which MixColumns combines, are the slice rotated by
// 16, 32 and 48 bits. The round keys are sliced the same way once per call,
// each key in all four lanes.
//
// Constant time. Every step is an AND, XOR, NOT, shift or rotation of whole
// words, in a sequence fixed by the key length and the number of blocks; no
// branch and no memory address depends on a key or data byte. The S-box is
// the circuit of aes_bitsliced_sbox.h; the key expansion runs SubWord
// through it too.
//
// CBC and CFB encryption chain each block to the cipher output of the one
// before, so they run one block per batch: a quarter of the speed of the
// other modes.
//
// Wiping. The sliced round keys live in a SecretArray. The cipher state and
// the temporaries of the circuit are plain locals, which the compiler keeps
// in registers or spills to stack slots of its own; so each kernel does its
// work in a function of its own, then wipes the stack that function used and
// clears the scratch registers.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "kernels/aes/aes_bitsliced_sbox.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_schedule_words.h"
#include "kernels/aes/aes_sizes.h"
#include "kernels/aes/aes_wiping_kernel.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

using bitsliced::Slice;

constexpr size_t kBlockBytes = kAesBlockBytes;
constexpr size_t kBatchBlocks = 4;
constexpr unsigned int kMaxRounds = kAesMaxRounds;
// The stack a work function below may use, its callees included; the stack
// test of aes_bitsliced_test.cpp fails where it falls short (4 KiB did under
// AddressSanitizer).
constexpr size_t kWorkStackBytes = 8192;

// --- blocks and batches ----------------------------------------------------

inline uint64_t load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store64(unsigned char* p, uint64_t v) {
  std::memcpy(p, &v, sizeof v);
}

// A block as two little-endian words: bytes 0..7 and 8..15.
struct Block {
  uint64_t lo, hi;
};

inline Block loadBlock(const unsigned char* p) {
  return {load64(p), load64(p + 8)};
}

inline void storeBlock(unsigned char* p, const Block& b) {
  store64(p, b.lo);
  store64(p + 8, b.hi);
}

inline Block operator^(const Block& a, const Block& b) {
  return {a.lo ^ b.lo, a.hi ^ b.hi};
}

using Batch = Block[kBatchBlocks];
using Slices = Slice[8];

// --- between blocks and slices ---------------------------------------------
//
// The batch's eight words, block k's in words 2k and 2k + 1, hold the bit of
// byte n (0..63) and bit b at bit 8 (n % 8) + b of word n / 8. Slicing moves
// it to bit 16 r + 4 c + 2 k0 + k1 of slice b, where n = 16 k + 4 c + r and
// k = 2 k1 + k0. Either way a bit has a 9-bit index, 3 bits naming the word
// and 6 its position; each step below exchanges one bit of the word number
// with one bit of the position. Six steps carry the bits of b into the word
// number (word bitReversed(b) ends up as slice b) and rearrange the bits of n
// in the position.

// Positions whose bit `i` is 0, for i = 0..5.
constexpr uint64_t kPositionBitClear[6] = {
    0x5555555555555555, 0x3333333333333333, 0x0f0f0f0f0f0f0f0f,
    0x00ff00ff00ff00ff, 0x0000ffff0000ffff, 0x00000000ffffffff};

// Exchanges bit WordBit of the word number with bit PositionBit of the
// position: word j (that bit 0) and word j + 2^WordBit trade the bits where
// the position bit is 1 in the first and 0 in the second.
template <unsigned int WordBit, unsigned int PositionBit>
inline void exchangeIndexBits(uint64_t (&w)[8]) {
  constexpr unsigned int shift = 1u << PositionBit;
  constexpr uint64_t clear = kPositionBitClear[PositionBit];
#pragma GCC unroll 8
  for (unsigned int j = 0; j < 8; ++j) {
    if (j & (1u << WordBit)) continue;
    uint64_t& zero = w[j];
    uint64_t& one = w[j | (1u << WordBit)];
    const uint64_t t = ((zero >> shift) ^ one) & clear;
    one ^= t;
    zero ^= t << shift;
  }
}

constexpr unsigned int bitReversed(unsigned int b) {
  return ((b & 1) << 2) | (b & 2) | ((b & 4) >> 2);
}

// With n = n5..n0 the word number starts as n5 n4 n3 and the position as
// n2 n1 n0 b2 b1 b0. The first two steps trade n4 for b1 and n5 for b0; the
// next four go through word bit 0, which holds n3, then n0, n1, n2 and at
// last b2, leaving the position n1 n0 n3 n2 n4 n5.
inline void toSlices(const Batch& blocks, Slices& s) {
  uint64_t w[8];
#pragma GCC unroll 4
  for (size_t k = 0; k < kBatchBlocks; ++k) {
    w[2 * k] = blocks[k].lo;
    w[2 * k + 1] = blocks[k].hi;
  }
  exchangeIndexBits<1, 1>(w);
  exchangeIndexBits<2, 0>(w);
  exchangeIndexBits<0, 3>(w);
  exchangeIndexBits<0, 4>(w);
  exchangeIndexBits<0, 5>(w);
  exchangeIndexBits<0, 2>(w);
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) s[b] = w[bitReversed(b)];
}

// The steps of toSlices in reverse order; each undoes itself.
inline void fromSlices(const Slices& s, Batch& blocks) {
  uint64_t w[8];
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) w[bitReversed(b)] = s[b];
  exchangeIndexBits<0, 2>(w);
  exchangeIndexBits<0, 5>(w);
  exchangeIndexBits<0, 4>(w);
  exchangeIndexBits<0, 3>(w);
  exchangeIndexBits<2, 0>(w);
  exchangeIndexBits<1, 1>(w);
#pragma GCC unroll 4
  for (size_t k = 0; k < kBatchBlocks; ++k)
    blocks[k] = {w[2 * k], w[2 * k + 1]};
}

// --- the round steps on slices ---------------------------------------------

constexpr Slice kRows1And3 = 0xffff0000ffff0000;

// Swaps the two bytes of rows 2 and 3: turns them by two columns.
inline Slice turnRows2And3(Slice x) {
  const Slice t = (x ^ (x >> 8)) & 0x00ff00ff00000000;
  return x ^ t ^ (t << 8);
}

// Row r takes column c from column c + r.
inline Slice shiftRows(Slice x) {
  x = (x & ~kRows1And3) | ((x >> 4) & kRows1And3 & 0x0fff0fff0fff0fff) |
      ((x << 12) & kRows1And3 & 0xf000f000f000f000);
  return turnRows2And3(x);
}

// Row r takes column c from column c - r.
inline Slice invShiftRows(Slice x) {
  x = (x & ~kRows1And3) | ((x << 4) & kRows1And3 & 0xfff0fff0fff0fff0) |
      ((x >> 12) & kRows1And3 & 0x000f000f000f000f);
  return turnRows2And3(x);
}

// Row r takes row r + n of the same column.
inline Slice rowsFrom(Slice x, unsigned int n) {
  return (x >> (16 * n)) | (x << (64 - 16 * n));
}

// Each byte times {02}, modulo x^8 + x^4 + x^3 + x + 1.
inline void timesTwo(const Slices& a, Slices& d) {
  d[0] = a[7];
  d[1] = a[0] ^ a[7];
  d[2] = a[1];
  d[3] = a[2] ^ a[7];
  d[4] = a[3] ^ a[7];
  d[5] = a[4];
  d[6] = a[5];
  d[7] = a[6];
}

// s'[r] = {02} s[r] + {03} s[r+1] + s[r+2] + s[r+3]
//       = {02} t[r] + s[r+1] + t[r+2], with t[r] = s[r] + s[r+1].
inline void mixColumns(Slices& s) {
  Slices next, t, twice;
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) {
    next[b] = rowsFrom(s[b], 1);
    t[b] = s[b] ^ next[b];
  }
  timesTwo(t, twice);
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b)
    s[b] = twice[b] ^ next[b] ^ rowsFrom(t[b], 2);
}

// The InvMixColumns coefficients {0e} {0b} {0d} {09} are the product of the
// MixColumns ones and {05} {00} {04} {00}, so InvMixColumns is MixColumns
// after s[r] + {04} (s[r] + s[r+2]).
inline void invMixColumns(Slices& s) {
  Slices u, twice, four;
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) u[b] = s[b] ^ rowsFrom(s[b], 2);
  timesTwo(u, twice);
  timesTwo(twice, four);
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) s[b] ^= four[b];
  mixColumns(s);
}

struct RoundKey {
  Slices s;
};

inline void addRoundKey(Slices& s, const RoundKey& k) {
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) s[b] ^= k.s[b];
}

// The schedule of one call, sliced, and wiped when the call ends.
class SlicedKeys {
 public:
  SlicedKeys(const unsigned char* roundKeys, unsigned int rounds) {
    for (unsigned int r = 0; r <= rounds; ++r) {
      const Block k = loadBlock(roundKeys + kBlockBytes * r);
      const Batch fourLanes = {k, k, k, k};
      toSlices(fourLanes, keys_[r].s);
    }
  }

  const RoundKey& operator[](unsigned int r) const { return keys_[r]; }

 private:
  SecretArray<RoundKey, kMaxRounds + 1> keys_;
};

// FIPS-197 Cipher on the four blocks of a batch.
void encryptBatch(const SlicedKeys& k, unsigned int rounds, Batch& blocks) {
  Slices s;
  toSlices(blocks, s);
  addRoundKey(s, k[0]);
  for (unsigned int r = 1; r < rounds; ++r) {
    bitsliced::subBytes(s);
#pragma GCC unroll 8
    for (Slice& x : s) x = shiftRows(x);
    mixColumns(s);
    addRoundKey(s, k[r]);
  }
  bitsliced::subBytes(s);
#pragma GCC unroll 8
  for (Slice& x : s) x = shiftRows(x);
  addRoundKey(s, k[rounds]);
  fromSlices(s, blocks);
}

// FIPS-197 InvCipher on the four blocks of a batch.
void decryptBatch(const SlicedKeys& k, unsigned int rounds, Batch& blocks) {
  Slices s;
  toSlices(blocks, s);
  addRoundKey(s, k[rounds]);
  for (unsigned int r = rounds - 1; r > 0; --r) {
#pragma GCC unroll 8
    for (Slice& x : s) x = invShiftRows(x);
    bitsliced::invSubBytes(s);
    addRoundKey(s, k[r]);
    invMixColumns(s);
  }
#pragma GCC unroll 8
  for (Slice& x : s) x = invShiftRows(x);
  bitsliced::invSubBytes(s);
  addRoundKey(s, k[0]);
  fromSlices(s, blocks);
}

// --- the modes -------------------------------------------------------------

// The modes whose blocks are independent: ciphered four at a time.
enum class Independent { EcbEncrypt, EcbDecrypt, CbcDecrypt, CfbDecrypt };

template <Independent M>
[[gnu::noinline]] void independentBlocks(const unsigned char* roundKeys,
                                         unsigned int rounds,
                                         unsigned char chainBytes[16],
                                         const unsigned char* in,
                                         unsigned char* out, size_t blocks) {
  constexpr bool chained =
      M == Independent::CbcDecrypt || M == Independent::CfbDecrypt;
  const SlicedKeys keys(roundKeys, rounds);
  Block chain = {};
  if constexpr (chained) chain = loadBlock(chainBytes);
  for (size_t first = 0; first < blocks; first += kBatchBlocks) {
    const size_t n = std::min(kBatchBlocks, blocks - first);
    const unsigned char* src = in + kBlockBytes * first;
    unsigned char* dst = out + kBlockBytes * first;
    // The block before block i of this batch in the chain.
    auto previous = [&](size_t i) {
      return i == 0 ? chain : loadBlock(src + kBlockBytes * (i - 1));
    };
    Batch batch = {};
    for (size_t i = 0; i < n; ++i)
      batch[i] = M == Independent::CfbDecrypt
                     ? previous(i)
                     : loadBlock(src + kBlockBytes * i);
    if constexpr (M == Independent::EcbDecrypt || M == Independent::CbcDecrypt)
      decryptBatch(keys, rounds, batch);
    else
      encryptBatch(keys, rounds, batch);
    // Every input block is read before the first output block is written,
    // so that in == out works.
    for (size_t i = 0; i < n; ++i) {
      if constexpr (M == Independent::CbcDecrypt)
        batch[i] = batch[i] ^ previous(i);
      if constexpr (M == Independent::CfbDecrypt)
        batch[i] = batch[i] ^ loadBlock(src + kBlockBytes * i);
    }
    if constexpr (chained) chain = loadBlock(src + kBlockBytes * (n - 1));
    for (size_t i = 0; i < n; ++i) storeBlock(dst + kBlockBytes * i, batch[i]);
  }
  if constexpr (chained) storeBlock(chainBytes, chain);
}

// The chained encryptions, one block per batch, each waiting for the one
// before: CBC C_j = E(P_j ^ C_j-1), CFB C_j = P_j ^ E(C_j-1).
template <bool Cfb>
[[gnu::noinline]] void chainedEncryptBlocks(const unsigned char* roundKeys,
                                            unsigned int rounds,
                                            unsigned char chainBytes[16],
                                            const unsigned char* in,
                                            unsigned char* out, size_t blocks) {
  const SlicedKeys keys(roundKeys, rounds);
  Block chain = loadBlock(chainBytes);
  for (size_t j = 0; j < blocks; ++j) {
    const Block plain = loadBlock(in + kBlockBytes * j);
    Batch batch = {Cfb ? chain : chain ^ plain};
    encryptBatch(keys, rounds, batch);
    chain = Cfb ? batch[0] ^ plain : batch[0];
    storeBlock(out + kBlockBytes * j, chain);
  }
  storeBlock(chainBytes, chain);
}

// --- key expansion ---------------------------------------------------------

// Bit b of byte j moves to bit j of byte b: the three exchanges of a bit of
// the byte number with the same bit of the bit number.
inline uint64_t transposeBits8x8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00aa00aa00aa00aa;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000cccc0000cccc;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000f0f0f0f0;
  return x ^ t ^ (t << 28);
}

// SubWord through the S-box circuit, the four bytes in four lanes.
uint32_t subWord(uint32_t word) {
  const uint64_t bits = transposeBits8x8(word);
  Slices s;
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) s[b] = bits >> (8 * b);
  bitsliced::subBytes(s);
  uint64_t out = 0;
#pragma GCC unroll 8
  for (unsigned int b = 0; b < 8; ++b) out |= (s[b] & 0x0f) << (8 * b);
  return static_cast<uint32_t>(transposeBits8x8(out));
}

// FIPS-197 KeyExpansion, which branches on the word number only.
[[gnu::noinline]] void expandKeyWords(const unsigned char* key, unsigned int nk,
                                      unsigned char* roundKeys) {
  const unsigned int words = 4 * (nk + 7);  // 4 * (Nr + 1), Nr = Nk + 6
  std::memcpy(roundKeys, key, 4 * nk);
  uint32_t temp = loadWord(roundKeys, nk - 1);
  uint32_t rcon = 0x01;
  for (unsigned int i = nk; i < words; ++i) {
    if (i % nk == 0) {
      // RotWord and SubWord commute: SubWord maps each byte alone.
      temp = rotWord(subWord(temp)) ^ rcon;
      rcon = nextRcon(rcon);
    } else if (nk > 6 && i % nk == 4) {
      temp = subWord(temp);
    }
    temp ^= loadWord(roundKeys, i - nk);
    storeWord(roundKeys, i, temp);
  }
}

// --- the kernel set --------------------------------------------------------

template <AesBlockKernel Work>
constexpr AesBlockKernel wiping = wipingKernel<kWorkStackBytes, Work>;

constexpr AesKernels kBitslicedKernels = {
    "bitsliced",
    wipingKeyExpansion<kWorkStackBytes, expandKeyWords>,
    wiping<independentBlocks<Independent::EcbEncrypt>>,
    wiping<independentBlocks<Independent::EcbDecrypt>>,
    wiping<chainedEncryptBlocks<false>>,
    wiping<independentBlocks<Independent::CbcDecrypt>>,
    wiping<chainedEncryptBlocks<true>>,
    wiping<independentBlocks<Independent::CfbDecrypt>>,
    eachSpanThrough<wiping<independentBlocks<Independent::EcbEncrypt>>>,
    eachSpanThrough<wiping<independentBlocks<Independent::EcbDecrypt>>>,
};

}  // namespace

const AesKernels& bitslicedAesKernels() { return kBitslicedKernels; }

}  // namespace quarn::detail
