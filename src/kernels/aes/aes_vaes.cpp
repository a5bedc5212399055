// SPDX-License-Identifier: BSD-2-Clause
// AES kernels on VAES with AVX2: every VAESENC/VAESDEC works on two blocks,
// one in each 128-bit lane of a YMM register.
//
// The modes whose blocks are independent keep 24 blocks (twelve registers)
// in flight, enough to cover the instruction latency on both AES units: the
// loop of aes_x86_independent.h on YMM registers. CBC and CFB encryption and
// the key expansion gain nothing from wider vectors and are the AES-NI ones.
#include "kernels/aes/aes_x86.h"
#include "platform/cpu_features.h"

#define QUARN_TARGET_LANES QUARN_TARGET_VAES
#include "kernels/aes/aes_x86_independent.h"

namespace quarn::detail {
namespace {

constexpr size_t kBlockBytes = kAesBlockBytes;

QUARN_TARGET_VAES inline __m128i load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QUARN_TARGET_VAES inline void store128(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The round keys in both lanes, on the stack and wiped when done.
struct WideKeys {
  static constexpr bool kInRegisters = false;
  QUARN_TARGET_VAES WideKeys(const __m128i* keys, unsigned int rounds) {
    for (unsigned int r = 0; r <= rounds; ++r)
      key[r] = _mm256_broadcastsi128_si256(keys[r]);
  }
  ~WideKeys() { secureWipe(key, sizeof key); }
  WideKeys(const WideKeys&) = delete;
  WideKeys& operator=(const WideKeys&) = delete;

  __m256i key[kAesMaxRounds + 1];
};

// Two blocks per YMM register, for the loop in aes_x86_independent.h, which
// the AES-NI set runs on XMM registers. A span of Count blocks travels as
// pairs: register i holds blocks 2i and 2i+1; when Count is odd the last
// register holds one block, in its low lane.
struct Ymm {
  using Vector = __m256i;
  static constexpr size_t kBlocks = 2;
  static constexpr bool kWritesOpmasks = false;
  using Keys = WideKeys;
  template <unsigned int>
  using SpanKeys = WideKeys;

  template <size_t Count>
  QUARN_TARGET_VAES static Vector load(const unsigned char* p, size_t first) {
    const unsigned char* at = p + kBlockBytes * first;
    if (first + 1 < Count)
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_zextsi128_si256(load128(at));
  }
  template <size_t Count>
  QUARN_TARGET_VAES static void store(unsigned char* p, size_t first,
                                      Vector v) {
    unsigned char* at = p + kBlockBytes * first;
    if (first + 1 < Count)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
    else
      store128(at, _mm256_castsi256_si128(v));
  }
  template <size_t Count>
  QUARN_TARGET_VAES static Vector afterChain(__m128i chain,
                                             const unsigned char* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(chain), load128(p),
                                   1);
  }

  QUARN_TARGET_VAES static Vector xorOf(Vector a, Vector b) {
    return _mm256_xor_si256(a, b);
  }
  QUARN_TARGET_VAES static Vector encRound(Vector x, Vector k) {
    return _mm256_aesenc_epi128(x, k);
  }
  QUARN_TARGET_VAES static Vector encLastRound(Vector x, Vector k) {
    return _mm256_aesenclast_epi128(x, k);
  }
  QUARN_TARGET_VAES static Vector decRound(Vector x, Vector k) {
    return _mm256_aesdec_epi128(x, k);
  }
  QUARN_TARGET_VAES static Vector decLastRound(Vector x, Vector k) {
    return _mm256_aesdeclast_epi128(x, k);
  }
};

constexpr AesKernels kVaesKernels = x86AesKernels<Ymm>("vaes");

}  // namespace

const AesKernels* vaesKernels() {
  return canRunVaes(cpuFeatures()) ? &kVaesKernels : nullptr;
}

}  // namespace quarn::detail
