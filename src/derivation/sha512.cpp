// SPDX-License-Identifier: BSD-2-Clause
// SHA-512 (FIPS 180-4, sections 4.1.3, 4.2.3, 5.1.2, 5.3.5 and 6.4): the
// portable compression, the buffering and the padding.
#include "derivation/sha512.h"

#include <algorithm>
#include <cstring>

#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

// The first 64 bits of the fractional parts of the cube roots of the first
// 80 primes.
constexpr uint64_t kRoundConstants[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f,
    0xe9b5dba58189dbbc, 0x3956c25bf348b538, 0x59f111f1b605d019,
    0x923f82a4af194f9b, 0xab1c5ed5da6d8118, 0xd807aa98a3030242,
    0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235,
    0xc19bf174cf692694, 0xe49b69c19ef14ad2, 0xefbe4786384f25e3,
    0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65, 0x2de92c6f592b0275,
    0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f,
    0xbf597fc7beef0ee4, 0xc6e00bf33da88fc2, 0xd5a79147930aa725,
    0x06ca6351e003826f, 0x142929670a0e6e70, 0x27b70a8546d22ffc,
    0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6,
    0x92722c851482353b, 0xa2bfe8a14cf10364, 0xa81a664bbc423001,
    0xc24b8b70d0f89791, 0xc76c51a30654be30, 0xd192e819d6ef5218,
    0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99,
    0x34b0bcb5e19b48a8, 0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb,
    0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3, 0x748f82ee5defb2fc,
    0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915,
    0xc67178f2e372532b, 0xca273eceea26619c, 0xd186b8c721c0c207,
    0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178, 0x06f067aa72176fba,
    0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc,
    0x431d67c49c100d4c, 0x4cc5d4becb3e42b6, 0x597f299cfc657e2a,
    0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// H(0): the first 64 bits of the fractional parts of the square roots of
// the first eight primes.
constexpr uint64_t kInitialState[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b,
                                       0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
                                       0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                       0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

// The bytes of the length field that ends the padding (a 128-bit count of
// bits; messages here are far below 2^64 bits, so its first half is zero).
constexpr size_t kLengthFieldBytes = 16;

inline uint64_t rotate(uint64_t x, unsigned c) {
  return (x >> c) | (x << (64 - c));
}

inline uint64_t loadBigEndian(const unsigned char* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return __builtin_bswap64(word);
}

inline void storeBigEndian(unsigned char* p, uint64_t word) {
  const uint64_t swapped = __builtin_bswap64(word);
  std::memcpy(p, &swapped, sizeof swapped);
}

// The stack compressBlock may use: its saved registers and the spills of
// the working variables in its red zone.
constexpr size_t kCompressStackBytes = 512;

// One block into the state; `words` is the caller's room for the message
// schedule W(0)..W(79). Never inlined, so that its frame lies below its
// caller's, where the caller can wipe it.
[[gnu::noinline]] void compressBlock(uint64_t state[8],
                                     const unsigned char* block,
                                     uint64_t words[80]) {
  for (int t = 0; t < 16; ++t) words[t] = loadBigEndian(block + 8 * t);
  for (int t = 16; t < 80; ++t) {
    const uint64_t w15 = words[t - 15];
    const uint64_t w2 = words[t - 2];
    const uint64_t sigma0 = rotate(w15, 1) ^ rotate(w15, 8) ^ (w15 >> 7);
    const uint64_t sigma1 = rotate(w2, 19) ^ rotate(w2, 61) ^ (w2 >> 6);
    words[t] = sigma1 + words[t - 7] + sigma0 + words[t - 16];
  }

  uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
  for (int t = 0; t < 80; ++t) {
    const uint64_t bigSigma1 = rotate(e, 14) ^ rotate(e, 18) ^ rotate(e, 41);
    const uint64_t choose = g ^ (e & (f ^ g));
    const uint64_t t1 = h + bigSigma1 + choose + kRoundConstants[t] + words[t];
    const uint64_t bigSigma0 = rotate(a, 28) ^ rotate(a, 34) ^ rotate(a, 39);
    const uint64_t majority = (a & b) | (c & (a | b));
    const uint64_t t2 = bigSigma0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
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

// The schedule is the message's, so it is wiped after the last block, and
// so are the working variables the rounds spill to the stack (a keyed
// hash's are as secret as its key) and the registers they were kept in.
void compressBlocks(uint64_t state[8], const unsigned char* data,
                    size_t blocks) {
  {
    SecretArray<uint64_t, 80> words;
    for (size_t i = 0; i < blocks; ++i)
      compressBlock(state, data + i * kSha512BlockBytes, words.data());
  }
  wipeStackBelowCaller<kCompressStackBytes>();
  clearScratchRegisters();
}

}  // namespace

Sha512::Sha512() { restart(); }

Sha512::~Sha512() { secureWipe(this, sizeof *this); }

void Sha512::restart() {
  std::memcpy(state_, kInitialState, sizeof state_);
  messageBytes_ = 0;
  waiting_ = 0;
}

void Sha512::add(const unsigned char* data, size_t n) {
  if (n == 0) return;  // data may be null then
  if (waiting_ > 0) {
    const size_t taken = std::min(n, kSha512BlockBytes - waiting_);
    std::memcpy(block_ + waiting_, data, taken);
    waiting_ += taken;
    messageBytes_ += taken;
    data += taken;
    n -= taken;
    if (waiting_ < kSha512BlockBytes) return;
    compressBlocks(state_, block_, 1);
    waiting_ = 0;
  }
  const size_t blocks = n / kSha512BlockBytes;
  if (blocks > 0) compressBlocks(state_, data, blocks);
  const size_t whole = blocks * kSha512BlockBytes;
  std::memcpy(block_, data + whole, n - whole);
  waiting_ = n - whole;
  messageBytes_ += n;
}

void Sha512::finish(unsigned char digest[kSha512DigestBytes]) {
  // The 1 bit, zeros, and the length field at the end of this block if it
  // fits behind the waiting bytes, else at the end of one more.
  const uint64_t bits = messageBytes_ * 8;
  block_[waiting_] = 0x80;
  std::memset(block_ + waiting_ + 1, 0, kSha512BlockBytes - waiting_ - 1);
  if (waiting_ + 1 > kSha512BlockBytes - kLengthFieldBytes) {
    compressBlocks(state_, block_, 1);
    std::memset(block_, 0, kSha512BlockBytes);
  }
  storeBigEndian(block_ + kSha512BlockBytes - 8, bits);
  compressBlocks(state_, block_, 1);

  for (int i = 0; i < 8; ++i) storeBigEndian(digest + 8 * i, state_[i]);
  secureWipe(this, sizeof *this);
  restart();
}

void sha512(const unsigned char* data, size_t n,
            unsigned char digest[kSha512DigestBytes]) {
  Sha512 hash;
  hash.add(data, n);
  hash.finish(digest);
}

}  // namespace quarn::detail
