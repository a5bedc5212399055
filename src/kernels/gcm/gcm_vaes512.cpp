// SPDX-License-Identifier: BSD-2-Clause
// The 512-bit VAES GCM set: counter mode with VAESENC and GHASH with
// VPCLMULQDQ on ZMM registers, four blocks each (the loop of
// gcm_x86_lanes.h). With 32 registers the whole schedule stays in
// registers beside a group's eight counter registers and the hash sums.
// Chosen only where 512-bit AES runs at full rate (hasFullRate512BitAes).
#include "kernels/gcm/gcm_x86.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"

#ifndef QUARN_TARGET_GCM_VAES512
#define QUARN_TARGET_GCM_VAES512                          \
  __attribute__((                                         \
      target("vaes,vpclmulqdq,avx512f,avx512bw,avx512vl," \
             "avx2,aes,pclmul,sse4.1")))
#endif
#define QUARN_TARGET_GCM_LANES QUARN_TARGET_GCM_VAES512
#include "kernels/gcm/gcm_x86_lanes.h"

namespace quarn::detail {
namespace {

// The all-lanes masks of the zero-masking forms, which are the plain
// instructions: the unmasked intrinsics of these start from an undefined
// register, which the compiler warns of.
constexpr __mmask16 kEveryDword = 0xffff;
constexpr __mmask8 kEveryQword = 0xff;

struct Zmm {
  using Vector = __m512i;
  static constexpr size_t kBlocks = 4;
  // The compiler may keep a comparison's or a blend's mask in k0..k7.
  static constexpr bool kWritesOpmasks = true;

  QUARN_TARGET_GCM_VAES512 static Vector load(const unsigned char* p) {
    return _mm512_loadu_si512(p);
  }
  QUARN_TARGET_GCM_VAES512 static void store(unsigned char* p, Vector v) {
    _mm512_storeu_si512(p, v);
  }
  QUARN_TARGET_GCM_VAES512 static Vector broadcast(const unsigned char* p) {
    return _mm512_maskz_broadcast_i32x4(kEveryDword, gcmLoad(p));
  }
  QUARN_TARGET_GCM_VAES512 static Vector zero() {
    return _mm512_setzero_si512();
  }
  QUARN_TARGET_GCM_VAES512 static Vector xorOf(Vector a, Vector b) {
    return _mm512_xor_si512(a, b);
  }
  QUARN_TARGET_GCM_VAES512 static Vector encRound(Vector x, Vector k) {
    return _mm512_aesenc_epi128(x, k);
  }
  QUARN_TARGET_GCM_VAES512 static Vector encLastRound(Vector x, Vector k) {
    return _mm512_aesenclast_epi128(x, k);
  }
  template <int Imm>
  QUARN_TARGET_GCM_VAES512 static Vector clmul(Vector a, Vector b) {
    return _mm512_clmulepi64_epi128(a, b, Imm);
  }
  QUARN_TARGET_GCM_VAES512 static Vector byteReverse(Vector v) {
    const __m512i reverse = _mm512_maskz_broadcast_i32x4(
        kEveryDword,
        _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
    return _mm512_shuffle_epi8(v, reverse);
  }
  QUARN_TARGET_GCM_VAES512 static Vector swapHalves(Vector v) {
    return _mm512_maskz_shuffle_epi32(kEveryDword, v, _MM_PERM_BADC);
  }
  QUARN_TARGET_GCM_VAES512 static Vector countersAfter(__m128i j0) {
    return _mm512_add_epi32(
        _mm512_maskz_broadcast_i32x4(kEveryDword, j0),
        _mm512_set_epi32(0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 1));
  }
  QUARN_TARGET_GCM_VAES512 static Vector addToCounters(Vector v, int k) {
    return _mm512_add_epi32(
        v, _mm512_set_epi32(0, 0, 0, k, 0, 0, 0, k, 0, 0, 0, k, 0, 0, 0, k));
  }
  QUARN_TARGET_GCM_VAES512 static __m128i lowLane(Vector v) {
    return _mm512_maskz_extracti32x4_epi32(kEveryQword, v, 0);
  }
  QUARN_TARGET_GCM_VAES512 static Vector inLane0(__m128i x) {
    return _mm512_zextsi128_si512(x);
  }
  QUARN_TARGET_GCM_VAES512 static __m128i foldLanes(Vector v) {
    const __m256i halves =
        _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(kEveryQword, v, 0),
                         _mm512_maskz_extracti64x4_epi64(kEveryQword, v, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(halves),
                         _mm256_extracti128_si256(halves, 1));
  }
  static void clearOpmasks() { clearOpmaskRegisters(); }
};

constexpr GcmKernels kVaes512GcmKernels = x86GcmKernels<Zmm>("vaes512");

}  // namespace

const GcmKernels* vaes512GcmKernels() {
  return canRunVaes512Gcm(cpuFeatures()) ? &kVaes512GcmKernels : nullptr;
}

}  // namespace quarn::detail
