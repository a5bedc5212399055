// SPDX-License-Identifier: BSD-2-Clause
// The portable GCM set: GHASH in 64-bit integer arithmetic, counter mode
// through an AES set's ECB kernel (the bitsliced one on a CPU without
// AES-NI).
//
// Constant time. GHASH multiplies in GF(2^128) without tables: a 64 x 64
// carry-less product is four integer multiplications of operands whose set
// bits are four apart, so that no column of the integer product can carry
// into the next bit of its class (at most 15 terms meet in a column below
// bit 64), and the high half is the low half of the bit-reversed operands'
// product. Every step is a multiplication, shift, AND or XOR of whole words
// in a sequence fixed by the message length; no branch and no memory
// address depends on the key or the data. The tag is compared in constant
// time, all 16 bytes.
//
// Wiping. H, the hash state and the keystream live in ordinary variables
// and a stack buffer; each entry point does its work in a function of its
// own, then wipes the stack that function used and clears the scratch
// registers.
#include <cstdint>
#include <cstring>

#include "kernels/gcm/gcm_kernels.h"
#include "platform/constant_time.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

// The stack a work function below may use, its callees (the AES set's
// kernels) included.
constexpr size_t kWorkStackBytes = 8192;
// Counter blocks encrypted per call of the AES set's ECB kernel.
constexpr size_t kBatchBlocks = 32;

uint64_t loadBigEndian64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

void storeBigEndian64(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// A field element as GCM writes it: `hi` is bytes 0..7 read big-endian, so
// the coefficient of x^0 is the top bit of `hi` and that of x^127 the
// bottom bit of `lo`.
struct Element {
  uint64_t hi, lo;
};

Element loadElement(const unsigned char* p) {
  return {loadBigEndian64(p), loadBigEndian64(p + 8)};
}

void storeElement(unsigned char* p, const Element& e) {
  storeBigEndian64(p, e.hi);
  storeBigEndian64(p + 8, e.lo);
}

// The low 64 bits of the carry-less product.
uint64_t carrylessLow(uint64_t x, uint64_t y) {
  constexpr uint64_t m0 = 0x1111111111111111, m1 = m0 << 1, m2 = m0 << 2,
                     m3 = m0 << 3;
  const uint64_t x0 = x & m0, x1 = x & m1, x2 = x & m2, x3 = x & m3;
  const uint64_t y0 = y & m0, y1 = y & m1, y2 = y & m2, y3 = y & m3;
  const uint64_t z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  const uint64_t z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  const uint64_t z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  const uint64_t z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & m0) | (z1 & m1) | (z2 & m2) | (z3 & m3);
}

uint64_t reverseBits(uint64_t v) {
  v = (v >> 1 & 0x5555555555555555) | (v & 0x5555555555555555) << 1;
  v = (v >> 2 & 0x3333333333333333) | (v & 0x3333333333333333) << 2;
  v = (v >> 4 & 0x0f0f0f0f0f0f0f0f) | (v & 0x0f0f0f0f0f0f0f0f) << 4;
  return __builtin_bswap64(v);
}

// The 127-bit carry-less product of x and y.
Element carrylessProduct(uint64_t x, uint64_t y) {
  const uint64_t high =
      reverseBits(carrylessLow(reverseBits(x), reverseBits(y))) >> 1;
  return {high, carrylessLow(x, y)};
}

// a * b in GCM's field. In GCM's bit order the integer product of two
// elements holds the coefficient of x^k at bit 254 - k; shifted left once,
// the top 128 bits are the degrees below 128 and the bottom 128 the degrees
// from 128 up, which x^128 = x^7 + x^2 + x + 1 folds back: first the
// (at most 7) terms that the fold itself pushes past x^127, then the fold,
// where multiplying by x^m is a right shift by m.
Element multiply(const Element& a, const Element& b) {
  const Element high = carrylessProduct(a.hi, b.hi);
  const Element low = carrylessProduct(a.lo, b.lo);
  Element middle = carrylessProduct(a.hi ^ a.lo, b.hi ^ b.lo);
  middle.hi ^= high.hi ^ low.hi;
  middle.lo ^= high.lo ^ low.lo;
  const uint64_t c3 = high.hi, c2 = high.lo ^ middle.hi,
                 c1 = middle.lo ^ low.hi, c0 = low.lo;
  const uint64_t d3 = c3 << 1 | c2 >> 63, d2 = c2 << 1 | c1 >> 63,
                 d1 = c1 << 1 | c0 >> 63, d0 = c0 << 1;
  const uint64_t f1 = d1 ^ (d0 << 63) ^ (d0 << 62) ^ (d0 << 57), f0 = d0;
  const uint64_t r1 = f1 ^ (f1 >> 1) ^ (f1 >> 2) ^ (f1 >> 7);
  const uint64_t r0 =
      f0 ^ (f0 >> 1 | f1 << 63) ^ (f0 >> 2 | f1 << 62) ^ (f0 >> 7 | f1 << 57);
  return {d3 ^ r1, d2 ^ r0};
}

// The hash state over whole and final partial blocks.
struct Ghash {
  Element h;
  Element y{0, 0};

  void absorb(const unsigned char* block) {
    const Element x = loadElement(block);
    y = multiply({y.hi ^ x.hi, y.lo ^ x.lo}, h);
  }

  void absorbBytes(const unsigned char* data, size_t length) {
    for (; length >= kGcmBlockBytes; length -= kGcmBlockBytes) {
      absorb(data);
      data += kGcmBlockBytes;
    }
    if (length == 0) return;
    unsigned char last[kGcmBlockBytes] = {};
    std::memcpy(last, data, length);
    absorb(last);
    secureWipe(last, sizeof last);
  }

  // The lengths block (no additional data), then the tag: the hash under
  // the encrypted first counter block.
  void finish(size_t length, const unsigned char encryptedJ0[kGcmBlockBytes],
              unsigned char tag[kGcmTagBytes]) {
    y.lo ^= static_cast<uint64_t>(length) * 8;
    y = multiply(y, h);
    storeElement(tag, y);
    for (size_t i = 0; i < kGcmTagBytes; ++i) tag[i] ^= encryptedJ0[i];
  }
};

// Counter mode from J0 = nonce || 1: E(K, J0) for the tag, then the
// keystream of counters 2, 3, ... in batches through the AES set.
class CounterMode {
 public:
  CounterMode(const GcmKeyState& state, const unsigned char* nonce)
      : state_(state) {
    std::memcpy(nonce_, nonce, kGcmNonceBytes);
    encryptCounters(1, 1);
    std::memcpy(encryptedJ0, counters_.data(), kGcmBlockBytes);
  }
  ~CounterMode() { secureWipe(encryptedJ0, sizeof encryptedJ0); }

  // The keystream for the next `blocks` (at most kBatchBlocks) blocks.
  const unsigned char* next(size_t blocks) {
    encryptCounters(next_, blocks);
    next_ += static_cast<uint32_t>(blocks);
    return counters_.data();
  }

  unsigned char encryptedJ0[kGcmBlockBytes];

 private:
  void encryptCounters(uint32_t first, size_t blocks) {
    unsigned char* block = counters_.data();
    for (size_t i = 0; i < blocks; ++i, block += kGcmBlockBytes) {
      std::memcpy(block, nonce_, kGcmNonceBytes);
      const uint32_t counter = first + static_cast<uint32_t>(i);
      for (int b = 0; b < 4; ++b)
        block[kGcmNonceBytes + b] =
            static_cast<unsigned char>(counter >> (24 - 8 * b));
    }
    unsigned char unusedChain[kGcmBlockBytes];
    state_.aes->ecbEncrypt(state_.roundKeys, kAes128Rounds, unusedChain,
                           counters_.data(), counters_.data(), blocks);
  }

  const GcmKeyState& state_;
  unsigned char nonce_[kGcmNonceBytes];
  SecretArray<unsigned char, kBatchBlocks * kGcmBlockBytes> counters_;
  uint32_t next_ = 2;
};

Element hashKeyOf(const GcmKeyState& state) {
  return loadElement(state.hashKey);
}

[[gnu::noinline]] void setUpWork(GcmKeyState& state, const unsigned char* key) {
  state.aes->expandKey(key, kAes128KeyWords, state.roundKeys);
  unsigned char unusedChain[kGcmBlockBytes];
  std::memset(state.hashKey, 0, kGcmBlockBytes);
  state.aes->ecbEncrypt(state.roundKeys, kAes128Rounds, unusedChain,
                        state.hashKey, state.hashKey, 1);
}

// Keystream into `out` for `length` bytes of `in`; `hashCiphertext` runs on
// each batch's ciphertext, before the batch is written when opening (so that
// in place works) and after it when sealing.
template <bool Sealing>
void counterModeWithHash(const GcmKeyState& state, const unsigned char* nonce,
                         const unsigned char* in, size_t length,
                         unsigned char* out, unsigned char tag[kGcmTagBytes]) {
  CounterMode ctr(state, nonce);
  Ghash ghash{hashKeyOf(state)};
  for (size_t done = 0; done < length;) {
    const size_t bytes = length - done < kBatchBlocks * kGcmBlockBytes
                             ? length - done
                             : kBatchBlocks * kGcmBlockBytes;
    const unsigned char* keystream =
        ctr.next((bytes + kGcmBlockBytes - 1) / kGcmBlockBytes);
    if (!Sealing) ghash.absorbBytes(in + done, bytes);
    for (size_t i = 0; i < bytes; ++i)
      out[done + i] = in[done + i] ^ keystream[i];
    if (Sealing) ghash.absorbBytes(out + done, bytes);
    done += bytes;
  }
  ghash.finish(length, ctr.encryptedJ0, tag);
}

[[gnu::noinline]] void sealWork(const GcmKeyState& state,
                                const unsigned char* nonce,
                                const unsigned char* in, size_t length,
                                unsigned char* out, unsigned char* tag) {
  counterModeWithHash<true>(state, nonce, in, length, out, tag);
}

[[gnu::noinline]] bool openWork(const GcmKeyState& state,
                                const unsigned char* nonce,
                                const unsigned char* in, size_t length,
                                const unsigned char* tag, unsigned char* out) {
  unsigned char computed[kGcmTagBytes];
  counterModeWithHash<false>(state, nonce, in, length, out, computed);
  const bool authentic = equalInConstantTime(computed, tag, kGcmTagBytes);
  secureWipe(computed, sizeof computed);
  return authentic;
}

void portableSetUp(GcmKeyState& state, const unsigned char* key) {
  setUpWork(state, key);
  wipeStackBelowCaller<kWorkStackBytes>();
  clearScratchRegisters();
}

void portableSeal(const GcmKeyState& state, const unsigned char* nonce,
                  const unsigned char* in, size_t length, unsigned char* out,
                  unsigned char* tag) {
  sealWork(state, nonce, in, length, out, tag);
  wipeStackBelowCaller<kWorkStackBytes>();
  clearScratchRegisters();
}

bool portableOpen(const GcmKeyState& state, const unsigned char* nonce,
                  const unsigned char* in, size_t length,
                  const unsigned char* tag, unsigned char* out) {
  const bool authentic = openWork(state, nonce, in, length, tag, out);
  wipeStackBelowCaller<kWorkStackBytes>();
  clearScratchRegisters();
  if (!authentic) secureWipe(out, length);
  return authentic;
}

}  // namespace

GcmKernels portableGcmKernels(const AesKernels& aes) {
  return {"portable", &aes, portableSetUp, portableSeal, portableOpen};
}

}  // namespace quarn::detail
