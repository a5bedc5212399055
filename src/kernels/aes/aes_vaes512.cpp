// SPDX-License-Identifier: BSD-2-Clause
// AES kernels on VAES with AVX-512: every VAESENC/VAESDEC works on four
// blocks, one in each 128-bit lane of a ZMM register.
//
// The same loop as the YMM set's (aes_x86_independent.h), twice as wide:
// groups of twelve registers (48 blocks), then groups of four registers, a
// pair and a single register, and the last one to three blocks in one
// register that masked loads and stores fill and empty only as far as the
// span goes. CBC and CFB encryption and the key expansion are the AES-NI
// ones.
//
// The set pays only where the core retires a 512-bit AES instruction as
// fast as a 256-bit one (hasFullRate512BitAes); the selection offers it
// nowhere else.
#include "kernels/aes/aes_x86.h"
#include "platform/cpu_features.h"

#define QUARN_TARGET_LANES QUARN_TARGET_VAES512

namespace quarn::detail {
namespace {

// GCC 12's plain intrinsics for these two shuffles warn of their own
// undefined operand; the zero-masking forms with every element selected
// are the same instructions, unmasked.
constexpr __mmask16 kEveryDword = 0xffff;
constexpr __mmask8 kEveryQword = 0xff;

// One block in all four lanes.
QUARN_TARGET_VAES512 inline __m512i broadcastLanes(__m128i block) {
  return _mm512_maskz_broadcast_i32x4(kEveryDword, block);
}

// The lanes of `low` moved up one: lane 0 is lane 3 of `fromBelow`.
QUARN_TARGET_VAES512 inline __m512i lanesUpOne(__m512i low, __m512i fromBelow) {
  return _mm512_maskz_alignr_epi64(kEveryQword, low, fromBelow, 6);
}

// The round keys where they are (the block kernels' wiped copy, the span
// kernels' caller's), each broadcast to the four lanes as a round takes it:
// a broadcast from memory costs no more than a plain load, so no 512-bit
// copy of the schedule is made, kept or wiped.
struct BroadcastKeys {
  QUARN_TARGET_VAES512 __m512i operator[](size_t r) const {
    return broadcastLanes(at[r]);
  }
  const __m128i* at;
};

inline void reloadKeys(const BroadcastKeys& keys) {
  ::quarn::detail::reloadKeys(keys.at);
}

}  // namespace
}  // namespace quarn::detail

#include "kernels/aes/aes_x86_independent.h"

namespace quarn::detail {
namespace {

constexpr size_t kBlockBytes = kAesBlockBytes;
constexpr size_t kLanes = 4;

// The mask that selects the first `blocks` 128-bit lanes, two 64-bit
// elements each.
constexpr __mmask8 laneMask(size_t blocks) {
  return static_cast<__mmask8>((1u << (2 * blocks)) - 1);
}

// Four blocks per ZMM register, for the loop in aes_x86_independent.h. A
// span of Count blocks travels as fours: register i holds blocks 4i to
// 4i+3; when Count is not a multiple of four the last register holds the
// rest in its low lanes and zeros above. A masked load reads, and a masked
// store writes, no byte of a lane it leaves out, so nothing outside the
// span is touched even where it is not mapped.
struct Zmm {
  using Vector = __m512i;
  static constexpr size_t kBlocks = kLanes;
  static constexpr bool kWritesOpmasks = true;

  struct Keys {
    Keys(const __m128i* keys, unsigned int) : key{keys} {}
    BroadcastKeys key;
  };

  template <size_t Count>
  QUARN_TARGET_VAES512 static Vector load(const unsigned char* p,
                                          size_t first) {
    const unsigned char* at = p + kBlockBytes * first;
    if (first + kLanes <= Count) return _mm512_loadu_si512(at);
    return _mm512_maskz_loadu_epi64(laneMask(Count - first), at);
  }
  template <size_t Count>
  QUARN_TARGET_VAES512 static void store(unsigned char* p, size_t first,
                                         Vector v) {
    unsigned char* at = p + kBlockBytes * first;
    if (first + kLanes <= Count)
      _mm512_storeu_si512(at, v);
    else
      _mm512_mask_storeu_epi64(at, laneMask(Count - first), v);
  }
  // The chaining value in lane 0, the span's first blocks above it: the
  // blocks are loaded into the low lanes and moved up one, the chain
  // (broadcast, so that a copy is in lane 3) coming in from below.
  template <size_t Count>
  QUARN_TARGET_VAES512 static Vector afterChain(__m128i chain,
                                                const unsigned char* p) {
    constexpr size_t kFollowing = (Count < kLanes ? Count : kLanes) - 1;
    const Vector blocks =
        kFollowing == 0 ? _mm512_setzero_si512()
                        : _mm512_maskz_loadu_epi64(laneMask(kFollowing), p);
    return lanesUpOne(blocks, broadcastLanes(chain));
  }

  QUARN_TARGET_VAES512 static Vector xorOf(Vector a, Vector b) {
    return _mm512_xor_si512(a, b);
  }
  QUARN_TARGET_VAES512 static Vector encRound(Vector x, Vector k) {
    return _mm512_aesenc_epi128(x, k);
  }
  QUARN_TARGET_VAES512 static Vector encLastRound(Vector x, Vector k) {
    return _mm512_aesenclast_epi128(x, k);
  }
  QUARN_TARGET_VAES512 static Vector decRound(Vector x, Vector k) {
    return _mm512_aesdec_epi128(x, k);
  }
  QUARN_TARGET_VAES512 static Vector decLastRound(Vector x, Vector k) {
    return _mm512_aesdeclast_epi128(x, k);
  }
};

constexpr AesKernels kVaes512Kernels = x86AesKernels<Zmm>("vaes512");

}  // namespace

const AesKernels* vaes512Kernels() {
  return canRunVaes512(cpuFeatures()) ? &kVaes512Kernels : nullptr;
}

}  // namespace quarn::detail
