// AES kernels on VAES with AVX2: every VAESENC/VAESDEC works on two blocks,
// one in each 128-bit lane of a YMM register.
//
// The modes whose blocks are independent keep sixteen blocks (eight
// registers) in flight, enough to cover the instruction latency on both AES
// units. CBC and CFB encryption and the key expansion gain nothing from wider
// vectors and are the AES-NI ones.
#include "aes/aes_x86.h"
#include "platform/cpu_features.h"

namespace quarn::detail {
namespace {

constexpr size_t kBlockBytes = kAesBlockBytes;
constexpr size_t kBlocksInFlight = 16;

QUARN_TARGET_VAES inline __m128i load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

QUARN_TARGET_VAES inline void store128(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// The round keys in both lanes, wiped like the CipherKeys they come from.
struct WideKeys {
  QUARN_TARGET_VAES WideKeys(const CipherKeys& keys, unsigned int rounds) {
    for (unsigned int r = 0; r <= rounds; ++r)
      key[r] = _mm256_broadcastsi128_si256(keys.key[r]);
  }
  ~WideKeys() { secureWipe(key, sizeof key); }
  WideKeys(const WideKeys&) = delete;
  WideKeys& operator=(const WideKeys&) = delete;

  __m256i key[kAesMaxRounds + 1];
};

// A span of Count blocks travels as pairs: vector i holds blocks 2i and
// 2i+1. When Count is odd the last vector holds one block, in its low lane.
template <size_t Count>
QUARN_TARGET_VAES inline __m256i loadPair(const unsigned char* p,
                                          size_t first) {
  const unsigned char* at = p + kBlockBytes * first;
  if (first + 1 < Count)
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
  return _mm256_zextsi128_si256(load128(at));
}

template <size_t Count>
QUARN_TARGET_VAES inline void storePair(unsigned char* p, size_t first,
                                        __m256i v) {
  unsigned char* at = p + kBlockBytes * first;
  if (first + 1 < Count)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
  else
    store128(at, _mm256_castsi256_si128(v));
}

// The blocks one position before vector i: blocks 2i-1 and 2i, with the
// chaining value in place of block -1.
template <size_t Count>
QUARN_TARGET_VAES inline __m256i previousPair(const unsigned char* p,
                                              __m128i chain, size_t i) {
  if (i == 0)
    return _mm256_inserti128_si256(_mm256_castsi128_si256(chain), load128(p),
                                   1);
  return loadPair<Count>(p, 2 * i - 1);
}

template <IndependentMode M, unsigned int Nr, size_t N>
QUARN_TARGET_VAES inline void cipherVectors(const __m256i* k, __m256i (&x)[N]) {
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) x[i] = _mm256_xor_si256(x[i], k[0]);
#pragma GCC unroll 15
  for (unsigned int r = 1; r < Nr; ++r) {
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i)
      x[i] = usesInverseCipher(M) ? _mm256_aesdec_epi128(x[i], k[r])
                                  : _mm256_aesenc_epi128(x[i], k[r]);
  }
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i)
    x[i] = usesInverseCipher(M) ? _mm256_aesdeclast_epi128(x[i], k[Nr])
                                : _mm256_aesenclast_epi128(x[i], k[Nr]);
}

// Count consecutive blocks. Every input is read before the first output is
// written, so in == out works; `chain` moves on to the last input block.
template <IndependentMode M, unsigned int Nr, size_t Count>
QUARN_TARGET_VAES inline void processBlocks(const __m256i* k, __m128i& chain,
                                            const unsigned char* in,
                                            unsigned char* out) {
  constexpr size_t N = (Count + 1) / 2;
  constexpr bool cfb = M == IndependentMode::CfbDecrypt;
  reloadKeys(k);
  __m256i x[N];
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i)
    x[i] = cfb ? previousPair<Count>(in, chain, i) : loadPair<Count>(in, 2 * i);
  cipherVectors<M, Nr, N>(k, x);
  if constexpr (M == IndependentMode::CbcDecrypt) {
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i)
      x[i] = _mm256_xor_si256(x[i], previousPair<Count>(in, chain, i));
  }
  if constexpr (cfb) {
#pragma GCC unroll 8
    for (size_t i = 0; i < N; ++i)
      x[i] = _mm256_xor_si256(x[i], loadPair<Count>(in, 2 * i));
  }
  if constexpr (carriesChain(M))
    chain = load128(in + kBlockBytes * (Count - 1));
#pragma GCC unroll 8
  for (size_t i = 0; i < N; ++i) storePair<Count>(out, 2 * i, x[i]);
}

template <IndependentMode M>
struct Independent {
  template <unsigned int Nr>
  QUARN_TARGET_VAES static void run(const unsigned char* roundKeys,
                                    unsigned char chainBytes[16],
                                    const unsigned char* in, unsigned char* out,
                                    size_t blocks) {
    const CipherKeys keys(roundKeys, Nr, usesInverseCipher(M));
    const WideKeys wide(keys, Nr);
    __m128i chain = _mm_setzero_si128();
    if constexpr (carriesChain(M)) chain = load128(chainBytes);
    for (; blocks >= kBlocksInFlight; blocks -= kBlocksInFlight) {
      processBlocks<M, Nr, kBlocksInFlight>(wide.key, chain, in, out);
      in += kBlockBytes * kBlocksInFlight;
      out += kBlockBytes * kBlocksInFlight;
    }
    for (; blocks >= 2; blocks -= 2) {
      processBlocks<M, Nr, 2>(wide.key, chain, in, out);
      in += 2 * kBlockBytes;
      out += 2 * kBlockBytes;
    }
    if (blocks == 1) processBlocks<M, Nr, 1>(wide.key, chain, in, out);
    if constexpr (carriesChain(M)) store128(chainBytes, chain);
  }
};

constexpr AesKernels kVaesKernels = x86AesKernels<Independent>("vaes");

}  // namespace

const AesKernels* vaesKernels() {
  return canRunVaes(cpuFeatures()) ? &kVaesKernels : nullptr;
}

}  // namespace quarn::detail
