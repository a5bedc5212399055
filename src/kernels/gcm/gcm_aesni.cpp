// SPDX-License-Identifier: BSD-2-Clause
// The AES-NI GCM set: counter mode with AESENC and GHASH with PCLMULQDQ on
// XMM registers, one block each (the loop of gcm_x86_lanes.h); and the key
// set-up every x86 set shares.
#include "kernels/aes/aes_x86.h"
#include "kernels/gcm/gcm_x86.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"

#define QUARN_TARGET_GCM_LANES QUARN_TARGET_GCM_AESNI
#include "kernels/gcm/gcm_x86_lanes.h"

namespace quarn::detail {
namespace {

// With one block per register there is a single lane, so broadcast() is a plain load, and
// lowLane(), inLane0() and foldLanes() return their argument unchanged.
struct Xmm {
  using Vector = __m128i;
  static constexpr size_t kBlocks = 1;
  static constexpr bool kWritesOpmasks = false;

  QUARN_TARGET_GCM_AESNI static Vector load(const unsigned char* p) {
    return gcmLoad(p);
  }
  QUARN_TARGET_GCM_AESNI static void store(unsigned char* p, Vector v) {
    gcmStore(p, v);
  }
  QUARN_TARGET_GCM_AESNI static Vector broadcast(const unsigned char* p) {
    return gcmLoad(p);
  }
  QUARN_TARGET_GCM_AESNI static Vector zero() { return _mm_setzero_si128(); }
  QUARN_TARGET_GCM_AESNI static Vector xorOf(Vector a, Vector b) {
    return _mm_xor_si128(a, b);
  }
  QUARN_TARGET_GCM_AESNI static Vector encRound(Vector x, Vector k) {
    return _mm_aesenc_si128(x, k);
  }
  QUARN_TARGET_GCM_AESNI static Vector encLastRound(Vector x, Vector k) {
    return _mm_aesenclast_si128(x, k);
  }
  // Imm is a template parameter because the instruction takes its selector as an immediate: bit 0
  // picks the half of a, bit 4 that of b, so 0x10 multiplies a's low half by b's high half.
  template <int Imm>
  QUARN_TARGET_GCM_AESNI static Vector clmul(Vector a, Vector b) {
    return _mm_clmulepi64_si128(a, b, Imm);
  }
  QUARN_TARGET_GCM_AESNI static Vector byteReverse(Vector v) {
    return gcmByteReverse(v);
  }
  QUARN_TARGET_GCM_AESNI static Vector swapHalves(Vector v) {
    return _mm_shuffle_epi32(v, 0x4e);
  }
  QUARN_TARGET_GCM_AESNI static Vector countersAfter(__m128i j0) {
    return addToCounters(j0, 1);
  }
  // Adds to the lowest 32 bits only and wraps without a carry, as GCM's counter requires:
  // 0xffffffff plus 1 gives 0 and leaves the other 96 bits alone.
  QUARN_TARGET_GCM_AESNI static Vector addToCounters(Vector v, int k) {
    return _mm_add_epi32(v, _mm_set_epi32(0, 0, 0, k));
  }
  QUARN_TARGET_GCM_AESNI static __m128i lowLane(Vector v) { return v; }
  QUARN_TARGET_GCM_AESNI static Vector inLane0(__m128i x) { return x; }
  QUARN_TARGET_GCM_AESNI static __m128i foldLanes(Vector v) { return v; }
};

constexpr GcmKernels kAesniGcmKernels = x86GcmKernels<Xmm>("aesni");

// H << 1 in the register's order, folded: H times x^-1.
QUARN_TARGET_GCM_AESNI __m128i timesInverseOfX(__m128i h) {
  // The 64-bit shifts lose each half's top bit; the low half's is moved into bit 64, the high
  // half's is handled by the fold.
  const __m128i carries = _mm_srli_epi64(h, 63);
  const __m128i shifted =
      _mm_or_si128(_mm_slli_epi64(h, 1), _mm_slli_si128(carries, 8));
  // A mask instead of a branch on a bit of H. If only bit 127 is set, shifted is zero and the
  // result is fold itself; if only bit 0 is set, the result is 2.
  const __m128i topBitSet =
      _mm_srai_epi32(_mm_shuffle_epi32(h, 0xff), 31);  // all ones or zeros
  const __m128i fold = _mm_set_epi64x(static_cast<long long>(0xc2ull << 56), 1);
  return _mm_xor_si128(shifted, _mm_and_si128(topBitSet, fold));
}

[[gnu::noinline]] QUARN_TARGET_GCM_AESNI void setUpWork(
    GcmKeyState& state, const unsigned char* key) {
  aesniExpandKey(key, kAes128KeyWords, state.roundKeys);
  // H is the encryption of the zero block, and zero XOR round key 0 is that key, so the state
  // starts as the key just expanded.
  __m128i h = gcmLoad(state.roundKeys);
  for (unsigned int r = 1; r < kAes128Rounds; ++r)
    h = _mm_aesenc_si128(h, gcmLoad(state.roundKeys + kGcmBlockBytes * r));
  h = _mm_aesenclast_si128(
      h, gcmLoad(state.roundKeys + kGcmBlockBytes * kAes128Rounds));
  const __m128i h1 = timesInverseOfX(gcmByteReverse(h));
  __m128i power = h1;
  for (size_t n = 1; n <= kGcmHashPowers; ++n) {
    gcmStore(gcmPowers(state, n), power);
    // Both halves of the sum hold low XOR high, the operand of a Karatsuba middle product.
    gcmStore(gcmPowerSums(state, n),
             _mm_xor_si128(power, _mm_shuffle_epi32(power, 0x4e)));
    power = gcmMultiply(power, h1);
  }
}

}  // namespace

// The work stays out of line so that its frames lie below this one, where the stack wipe reaches;
// they must fit in kGcmWorkStackBytes.
void x86GcmSetUp(GcmKeyState& state, const unsigned char* key) {
  setUpWork(state, key);
  wipeStackBelowCaller<kGcmWorkStackBytes>();
  clearScratchRegisters();
}

// Null if the CPU cannot run the set, so check before use.
const GcmKernels* aesniGcmKernels() {
  return canRunAesniGcm(cpuFeatures()) ? &kAesniGcmKernels : nullptr;
}

}  // namespace quarn::detail
