// SPDX-License-Identifier: BSD-2-Clause
// The VAES GCM set: counter mode with VAESENC and GHASH with VPCLMULQDQ on
// YMM registers, two blocks each (the loop of gcm_x86_lanes.h), with AVX2
// and no AVX-512, so that it runs on every CPU with the two instructions.
#include "kernels/gcm/gcm_x86.h"
#include "platform/cpu_features.h"

#ifndef QUARN_TARGET_GCM_VAES
// The aes, pclmul and sse4.1 entries cover the XMM helpers of gcm_x86.h, which can be inlined only
// into functions whose target includes theirs.
#define QUARN_TARGET_GCM_VAES \
  __attribute__((target("vaes,vpclmulqdq,avx2,aes,pclmul,sse4.1")))
#endif
#define QUARN_TARGET_GCM_LANES QUARN_TARGET_GCM_VAES
#include "kernels/gcm/gcm_x86_lanes.h"

namespace quarn::detail {
namespace {

struct Ymm {
  using Vector = __m256i;
  // A full group is thus 8 * 2 * 16 = 256 bytes and reads the powers H^16 down to H^1.
  static constexpr size_t kBlocks = 2;
  // AVX2 code has no mask registers to clear, so the `if constexpr` in x86GcmSeal and x86GcmOpen
  // drops the call and clearOpmasks need not exist here.
  static constexpr bool kWritesOpmasks = false;

  QUARN_TARGET_GCM_VAES static Vector load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  QUARN_TARGET_GCM_VAES static void store(unsigned char* p, Vector v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  QUARN_TARGET_GCM_VAES static Vector broadcast(const unsigned char* p) {
    return _mm256_broadcastsi128_si256(gcmLoad(p));
  }
  QUARN_TARGET_GCM_VAES static Vector zero() { return _mm256_setzero_si256(); }
  QUARN_TARGET_GCM_VAES static Vector xorOf(Vector a, Vector b) {
    return _mm256_xor_si256(a, b);
  }
  QUARN_TARGET_GCM_VAES static Vector encRound(Vector x, Vector k) {
    return _mm256_aesenc_epi128(x, k);
  }
  QUARN_TARGET_GCM_VAES static Vector encLastRound(Vector x, Vector k) {
    return _mm256_aesenclast_epi128(x, k);
  }
  // Bit 0 of Imm picks the 64-bit half of a, bit 4 that of b, in both lanes alike.
  template <int Imm>
  QUARN_TARGET_GCM_VAES static Vector clmul(Vector a, Vector b) {
    return _mm256_clmulepi64_epi128(a, b, Imm);
  }
  QUARN_TARGET_GCM_VAES static Vector byteReverse(Vector v) {
    // The byte shuffle works within each lane, so both need the pattern; the two blocks keep their
    // order.
    const __m256i reverse = _mm256_broadcastsi128_si256(
        _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return _mm256_shuffle_epi8(v, reverse);
  }
  QUARN_TARGET_GCM_VAES static Vector swapHalves(Vector v) {
    return _mm256_shuffle_epi32(v, 0x4e);
  }
  // Arguments run from the highest word down: lane 0 gets J0 + 1 (counter 2), lane 1 J0 + 2
  // (counter 3).
  QUARN_TARGET_GCM_VAES static Vector countersAfter(__m128i j0) {
    return _mm256_add_epi32(_mm256_broadcastsi128_si256(j0),
                            _mm256_set_epi32(0, 0, 0, 2, 0, 0, 0, 1));
  }
  // With k = 2, counters 2 and 3 become 4 and 5; no carry leaves the 32-bit word, so the nonce
  // stays intact.
  QUARN_TARGET_GCM_VAES static Vector addToCounters(Vector v, int k) {
    return _mm256_add_epi32(v, _mm256_set_epi32(0, 0, 0, k, 0, 0, 0, k));
  }
  QUARN_TARGET_GCM_VAES static __m128i lowLane(Vector v) {
    return _mm256_castsi256_si128(v);
  }
  // The zero extension matters: a plain cast leaves lane 1 undefined, which would corrupt the
  // second block's hash input.
  QUARN_TARGET_GCM_VAES static Vector inLane0(__m128i x) {
    return _mm256_zextsi128_si256(x);
  }
  // Each lane is already multiplied by its own power, and reduction is linear over XOR, so one
  // reduction after folding serves both.
  QUARN_TARGET_GCM_VAES static __m128i foldLanes(Vector v) {
    return _mm_xor_si128(_mm256_castsi256_si128(v),
                         _mm256_extracti128_si256(v, 1));
  }
};

constexpr GcmKernels kVaesGcmKernels = x86GcmKernels<Ymm>("vaes");

}  // namespace

const GcmKernels* vaesGcmKernels() {
  return canRunVaesGcm(cpuFeatures()) ? &kVaesGcmKernels : nullptr;
}

}  // namespace quarn::detail
