// SPDX-License-Identifier: BSD-2-Clause
// AES kernels on VAES with AVX-512: every VAESENC/VAESDEC works on four
// blocks, one in each 128-bit lane of a ZMM register.
//
// The same loop as the YMM set's (aes_x86_independent.h), twice as wide:
// groups of twelve registers (48 blocks), then groups of four registers, a
// pair and a single register, and the last one to three blocks in one
// register that loads and stores of 128 and 256 bits fill and empty only as
// far as the span goes. CBC and CFB encryption and the key expansion are
// the AES-NI ones.
//
// The set pays only where the core retires a 512-bit AES instruction as
// fast as a 256-bit one (hasFullRate512BitAes); the selection offers it
// nowhere else.
#include <type_traits>

#include "kernels/aes/aes_x86.h"
#include "platform/cpu_features.h"

#define QUARN_TARGET_LANES QUARN_TARGET_VAES512
#define QUARN_LANES_INLINE inline __attribute__((always_inline))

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
// kernels' caller's), each broadcast to the four lanes as a round takes it,
// for a build that cannot hold them in registers (below): no 512-bit copy
// of the schedule is made, kept or wiped.
struct BroadcastKeys {
  QUARN_TARGET_VAES512 __m512i operator[](size_t r) const {
    return broadcastLanes(at[r]);
  }
  const __m128i* at;
};

inline void reloadKeys(const BroadcastKeys& keys) {
  ::quarn::detail::reloadKeys(keys.at);
}

// Whether the kernels keep the round keys in registers; an emulation whose
// ZMM registers are made of fewer, narrower ones may not.
#ifndef QUARN_REGISTER_HELD_KEYS
#define QUARN_REGISTER_HELD_KEYS 1
#endif
constexpr bool kRegisterHeldKeys = QUARN_REGISTER_HELD_KEYS;

// The round keys broadcast once per call into registers.
struct RegisterKeys {
  QUARN_TARGET_VAES512 RegisterKeys(const __m128i* keys, unsigned int rounds) {
    for (unsigned int r = 0; r <= rounds; ++r) key[r] = broadcastLanes(keys[r]);
  }
  QUARN_TARGET_VAES512 __m512i operator[](size_t r) const { return key[r]; }
  __m512i key[kAesMaxRounds + 1];
};

inline void reloadKeys(const RegisterKeys&) {}

}  // namespace
}  // namespace quarn::detail

#include "kernels/aes/aes_x86_independent.h"

namespace quarn::detail {
namespace {

constexpr size_t kBlockBytes = kAesBlockBytes;
constexpr size_t kLanes = 4;

// The lanes of one and two blocks, and the third, as loads and stores of
// their own width (GCC 12's plain intrinsics for these warn as those above;
// the all-selecting zero-masking forms are again the plain instructions).
constexpr __mmask8 kEveryQwordOf256 = 0x0f;
constexpr __mmask8 kEveryDwordOf128 = 0x0f;

QUARN_TARGET_VAES512 inline __m128i load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QUARN_TARGET_VAES512 inline __m256i load256(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
QUARN_TARGET_VAES512 inline void store128(unsigned char* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
QUARN_TARGET_VAES512 inline void store256(unsigned char* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
QUARN_TARGET_VAES512 inline __m512i zeroExtended(__m256i v) {
  return _mm512_maskz_inserti64x4(kEveryQword, _mm512_setzero_si512(), v, 0);
}
QUARN_TARGET_VAES512 inline __m512i withThirdLane(__m512i v, __m128i lane) {
  return _mm512_maskz_inserti32x4(kEveryDword, v, lane, 2);
}
QUARN_TARGET_VAES512 inline __m256i lowTwoLanes(__m512i v) {
  return _mm512_maskz_extracti64x4_epi64(kEveryQwordOf256, v, 0);
}
QUARN_TARGET_VAES512 inline __m128i lowLane(__m512i v) {
  return _mm512_maskz_extracti32x4_epi32(kEveryDwordOf128, v, 0);
}
QUARN_TARGET_VAES512 inline __m128i thirdLane(__m512i v) {
  return _mm512_maskz_extracti32x4_epi32(kEveryDwordOf128, v, 2);
}

// Four blocks per ZMM register, for the loop in aes_x86_independent.h. A
// span of Count blocks travels as fours: register i holds blocks 4i to
// 4i+3; when Count is not a multiple of four the last register holds the
// rest in its low lanes and zeros above. That register is filled and
// emptied a block or two at a time, by XMM and YMM loads and stores, so
// that nothing outside the span is touched, even where it is not mapped.
// Not by masked ones: a load of bytes a masked store has just written may
// wait for the store to reach the cache instead of taking them from it,
// and the head of an open is read right after its blocks are written.
struct Zmm {
  using Vector = __m512i;
  static constexpr size_t kBlocks = kLanes;
  static constexpr bool kWritesOpmasks = true;

  struct BroadcastEachRound {
    static constexpr bool kInRegisters = false;
    BroadcastEachRound(const __m128i* keys, unsigned int) : key{keys} {}
    BroadcastKeys key;
  };
  // Up to fifteen round keys fit in ZMM registers beside twelve registers
  // of blocks. Broadcast once per call, they spare every group of
  // registers its own broadcast per round: a large call runs about 4 %
  // faster (docs/performance.md), and most of the groups of a small call
  // are one register, which would take them all for itself.
  struct RegisterHeldKeys {
    static constexpr bool kInRegisters = true;
    QUARN_TARGET_VAES512 RegisterHeldKeys(const __m128i* keys,
                                          unsigned int rounds)
        : key(keys, rounds) {}
    RegisterKeys key;
  };
  using Keys = std::conditional_t<kRegisterHeldKeys, RegisterHeldKeys,
                                  BroadcastEachRound>;
  template <unsigned int>
  using SpanKeys = Keys;

  template <size_t Count>
  QUARN_TARGET_VAES512 static Vector load(const unsigned char* p,
                                          size_t first) {
    const unsigned char* at = p + kBlockBytes * first;
    const size_t n = Count - first;
    if (n >= kLanes) return _mm512_loadu_si512(at);
    if (n == 1) return _mm512_zextsi128_si512(load128(at));
    const Vector pair = zeroExtended(load256(at));
    if (n == 2) return pair;
    return withThirdLane(pair, load128(at + 2 * kBlockBytes));
  }
  template <size_t Count>
  QUARN_TARGET_VAES512 static void store(unsigned char* p, size_t first,
                                         Vector v) {
    unsigned char* at = p + kBlockBytes * first;
    const size_t n = Count - first;
    if (n >= kLanes) {
      _mm512_storeu_si512(at, v);
      return;
    }
    if (n == 1) {
      store128(at, lowLane(v));
      return;
    }
    store256(at, lowTwoLanes(v));
    if (n == 3) store128(at + 2 * kBlockBytes, thirdLane(v));
  }
  // The chaining value in lane 0, the span's first blocks above it: the
  // blocks are loaded into the low lanes and moved up one, the chain
  // (broadcast, so that a copy is in lane 3) coming in from below. A span
  // of a register or more is loaded whole, in one load, its fourth block
  // then moved out; a shorter one only as far as the moved blocks go.
  template <size_t Count>
  QUARN_TARGET_VAES512 static Vector afterChain(__m128i chain,
                                                const unsigned char* p) {
    constexpr size_t kLoaded = Count < kLanes ? Count - 1 : kLanes;
    const Vector blocks =
        kLoaded == 0 ? _mm512_setzero_si512() : load<kLoaded>(p, 0);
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
