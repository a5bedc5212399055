// SPDX-License-Identifier: BSD-2-Clause
// What the x86 GCM sets share: their target attributes, GHASH on one XMM
// register, the key set-up and the layout of the hash key they read.
//
// GHASH. A block is byte-reversed into a register, so that the register as
// a 128-bit integer holds the coefficient of x^i at bit 127 - i. The
// carry-less product of two such integers is x * a * b in that order, 255
// bits wide; so each power of H is kept multiplied by x^-1 (H << 1, folded),
// and the product with it is the field product. The 256-bit product is
// reduced in two carry-less multiplications by x^128 = x^7 + x^2 + x + 1:
// each folds 64 bits of the bottom half, the degrees from 128 up, into the
// 128 bits above them (the constant 0xc2 << 56 is the fold's x^1, x^2 and
// x^7 in this order; the fold's x^0 is a move of the 64 bits itself).
//
// The hash key. Its first table's entry e is H^(32-e) (times x^-1): the
// powers from H^32 down to H^1, so that a group of n blocks reads its n
// powers, H^n for its first block down to H^1 for its last, as the n
// entries that end the table, whatever the register width. The second
// table holds, in the same order, each power's two 64-bit halves XORed
// (in both halves): the factor of Karatsuba's middle product.
#ifndef QUARN_GCM_X86_H
#define QUARN_GCM_X86_H

#include <immintrin.h>

#include <cstddef>

#include "kernels/gcm/gcm_kernels.h"

#ifndef QUARN_TARGET_GCM_AESNI
#define QUARN_TARGET_GCM_AESNI __attribute__((target("aes,pclmul,sse4.1")))
#endif

namespace quarn::detail {

constexpr size_t kGcmHashPowers = 32;
constexpr size_t kGcmPowerTableBytes = kGcmHashPowers * kGcmBlockBytes;
static_assert(2 * kGcmPowerTableBytes <= kGcmHashKeyBytes);

// The n entries that end the table of powers: H^n first.
inline const unsigned char* gcmPowers(const GcmKeyState& state, size_t n) {
  return state.hashKey + (kGcmHashPowers - n) * kGcmBlockBytes;
}
inline unsigned char* gcmPowers(GcmKeyState& state, size_t n) {
  return state.hashKey + (kGcmHashPowers - n) * kGcmBlockBytes;
}

// The same n entries of the table of the powers' halves summed.
inline const unsigned char* gcmPowerSums(const GcmKeyState& state, size_t n) {
  return gcmPowers(state, n) + kGcmPowerTableBytes;
}
inline unsigned char* gcmPowerSums(GcmKeyState& state, size_t n) {
  return gcmPowers(state, n) + kGcmPowerTableBytes;
}

QUARN_TARGET_GCM_AESNI inline __m128i gcmByteReverse(__m128i v) {
  return _mm_shuffle_epi8(
      v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

QUARN_TARGET_GCM_AESNI inline __m128i gcmLoad(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QUARN_TARGET_GCM_AESNI inline void gcmStore(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The product's three parts summed over several products: bits 0..127,
// 64..191 and 128..255.
struct GcmProductXmm {
  __m128i lo, mid, hi;
};

QUARN_TARGET_GCM_AESNI inline void gcmMultiplyAdd(GcmProductXmm& sum, __m128i a,
                                                  __m128i b) {
  sum.lo = _mm_xor_si128(sum.lo, _mm_clmulepi64_si128(a, b, 0x00));
  sum.hi = _mm_xor_si128(sum.hi, _mm_clmulepi64_si128(a, b, 0x11));
  sum.mid = _mm_xor_si128(sum.mid, _mm_clmulepi64_si128(a, b, 0x01));
  sum.mid = _mm_xor_si128(sum.mid, _mm_clmulepi64_si128(a, b, 0x10));
}

// The 256-bit value (hi, lo) reduced to its field element.
QUARN_TARGET_GCM_AESNI inline __m128i gcmReduce(__m128i hi, __m128i lo) {
  const __m128i poly = _mm_set1_epi64x(static_cast<long long>(0xc2ull << 56));
  __m128i fold = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4e),
                               _mm_clmulepi64_si128(lo, poly, 0x00));
  fold = _mm_xor_si128(_mm_shuffle_epi32(fold, 0x4e),
                       _mm_clmulepi64_si128(fold, poly, 0x00));
  return _mm_xor_si128(hi, fold);
}

QUARN_TARGET_GCM_AESNI inline __m128i gcmReduce(const GcmProductXmm& p) {
  return gcmReduce(_mm_xor_si128(p.hi, _mm_srli_si128(p.mid, 8)),
                   _mm_xor_si128(p.lo, _mm_slli_si128(p.mid, 8)));
}

// a * b, where b is a power of H as the table keeps it.
QUARN_TARGET_GCM_AESNI inline __m128i gcmMultiply(__m128i a, __m128i b) {
  GcmProductXmm p{_mm_setzero_si128(), _mm_setzero_si128(),
                  _mm_setzero_si128()};
  gcmMultiplyAdd(p, a, b);
  return gcmReduce(p);
}

// The lengths block of a message of `length` bytes and no additional data,
// as a hash input register.
QUARN_TARGET_GCM_AESNI inline __m128i gcmLengthsBlock(size_t length) {
  return _mm_set_epi64x(0, static_cast<long long>(length * 8));
}

// J0 = nonce || 1, and the counter register the kernels count with: the
// nonce's last block with its 32-bit counter word in the low lane, so that
// a 32-bit add steps it as inc32 does.
QUARN_TARGET_GCM_AESNI inline __m128i gcmFirstCounter(
    const unsigned char nonce[kGcmNonceBytes]) {
  unsigned char j0[kGcmBlockBytes] = {};
  for (size_t i = 0; i < kGcmNonceBytes; ++i) j0[i] = nonce[i];
  j0[kGcmBlockBytes - 1] = 1;
  return gcmByteReverse(gcmLoad(j0));
}

// Makes the key's state: the AES-128 schedule with AES-NI, H = E(K, 0) and
// its powers. Shared by every x86 set.
void x86GcmSetUp(GcmKeyState& state, const unsigned char key[kGcmKeyBytes]);

}  // namespace quarn::detail

#endif  // QUARN_GCM_X86_H
