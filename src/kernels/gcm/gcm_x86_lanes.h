// SPDX-License-Identifier: BSD-2-Clause
// The loop of the x86 GCM sets, written once for registers of one block
// (AES-NI and PCLMULQDQ on XMM), two (VAES and VPCLMULQDQ on YMM) and four
// (on ZMM).
//
// A group of kGroupVectors registers goes through counter mode while a
// group of ciphertext goes through GHASH, the two stitched round by round:
// after each AES round of the counter blocks comes the multiplication of
// one register of ciphertext by its powers of H, so that the carry-less
// multiplier works while the AES unit does and neither waits for the
// other. Opening hashes the group's own ciphertext, which it has as input;
// sealing hashes the group it made before. The products are Karatsuba's
// three (the powers' halves summed once, at set-up), summed over the group
// and reduced once, after the group's last round. The register that takes
// the hash so far goes last, so that the group before has the most rounds
// to reduce it. After the groups, fewer registers go as one smaller
// group, and the last blocks (fewer than one register holds, the partial
// one last) one at a time on XMM.
//
// Every function here carries the including set's target attribute, so
// each set's source includes this header once after defining
// QUARN_TARGET_GCM_LANES, and instantiates it with its own Lanes type; the
// unnamed namespace keeps each copy to its source.
//
// Lanes, a register width:
//   Vector, kBlocks             the register type, blocks per register
//   kWritesOpmasks, clearOpmasks()  whether its code may write k0..k7,
//                               and their clear after each call
//   load(p), store(p, v)        kBlocks consecutive blocks
//   broadcast(p)                the block at p in every lane
//   xorOf, encRound, encLastRound, clmul<Imm>
//   byteReverse(v)              each lane's 16 bytes reversed
//   swapHalves(v)               each lane's two 64-bit halves swapped
//   zero()
//   countersAfter(j0)           the counter registers J0 + 1, J0 + 2, ...
//                               in lane order (as gcmFirstCounter keeps J0)
//   addToCounters(v, k)         k added to each lane's low 32-bit word
//   lowLane(v)                  the first lane as an XMM register
//   inLane0(x)                  x in the first lane, zeros elsewhere
//   foldLanes(v)                the XOR of the lanes
#ifndef QUARN_GCM_X86_LANES_H
#define QUARN_GCM_X86_LANES_H

#include <cstddef>
#include <cstring>

#include "kernels/gcm/gcm_x86.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

#ifndef QUARN_TARGET_GCM_LANES
#error "define QUARN_TARGET_GCM_LANES as the including kernel set's target"
#endif

namespace quarn::detail {
namespace {

// Registers per group: eight keep the AES unit busy through each round's
// latency, and one register's hash fits after each of the nine rounds that
// precede the last.
constexpr size_t kGroupVectors = 8;
static_assert(kGroupVectors < kAes128Rounds);

template <class Lanes>
using LaneVector = typename Lanes::Vector;

// The schedule with each round key in every lane, made once per message.
// With 32 registers (ZMM) all of it stays in registers beside a group's
// state and sums; with 16 the compiler spills what does not fit (on YMM,
// some of the group's state; a slower variant that read the keys as memory
// operands instead was measured and dropped).
template <class Lanes>
struct LaneRoundKeys {
  LaneVector<Lanes> k[kAes128Rounds + 1];
};

template <class Lanes>
QUARN_TARGET_GCM_LANES inline LaneRoundKeys<Lanes> laneRoundKeys(
    const unsigned char* keys) {
  LaneRoundKeys<Lanes> out;
#pragma GCC unroll 11
  for (unsigned int r = 0; r <= kAes128Rounds; ++r)
    out.k[r] = Lanes::broadcast(keys + kGcmBlockBytes * r);
  return out;
}

// Karatsuba's three products, summed lane by lane over a group: the low
// halves', the high halves' and that of the halves' sums.
template <class Lanes>
struct LaneProducts {
  LaneVector<Lanes> lo, hi, sums;
};

template <class Lanes>
QUARN_TARGET_GCM_LANES inline LaneProducts<Lanes> noProducts() {
  return {Lanes::zero(), Lanes::zero(), Lanes::zero()};
}

// What the products of one register of ciphertext take: the register
// byte-reversed (the hash so far added into a group's first) and its two
// halves summed.
template <class Lanes>
struct HashInput {
  LaneVector<Lanes> a, aSums;
};

// Register `i` of a group's ciphertext, `c` (as stored), as its products
// take it.
template <class Lanes>
QUARN_TARGET_GCM_LANES inline HashInput<Lanes> hashInput(size_t i, __m128i y,
                                                         LaneVector<Lanes> c) {
  LaneVector<Lanes> a = Lanes::byteReverse(c);
  if (i == 0) a = Lanes::xorOf(a, Lanes::inLane0(y));
  return {a, Lanes::xorOf(a, Lanes::swapHalves(a))};
}

// Register `i` of a group of V registers, as hashInput made it, multiplied
// by its powers into p.
template <class Lanes, size_t V>
QUARN_TARGET_GCM_LANES inline void multiplyInto(LaneProducts<Lanes>& p,
                                                size_t i,
                                                const HashInput<Lanes>& in,
                                                const GcmKeyState& state) {
  using Vector = LaneVector<Lanes>;
  constexpr size_t kBytes = kGcmBlockBytes * Lanes::kBlocks;
  constexpr size_t kPowers = V * Lanes::kBlocks;
  const Vector h = Lanes::load(gcmPowers(state, kPowers) + kBytes * i);
  const Vector hSums = Lanes::load(gcmPowerSums(state, kPowers) + kBytes * i);
  p.lo = Lanes::xorOf(p.lo, Lanes::template clmul<0x00>(in.a, h));
  p.hi = Lanes::xorOf(p.hi, Lanes::template clmul<0x11>(in.a, h));
  p.sums = Lanes::xorOf(p.sums, Lanes::template clmul<0x00>(in.aSums, hSums));
}

// The hash after the products' blocks: their sum, reduced once.
template <class Lanes>
QUARN_TARGET_GCM_LANES inline __m128i reducedProducts(
    const LaneProducts<Lanes>& p) {
  const __m128i lo = Lanes::foldLanes(p.lo), hi = Lanes::foldLanes(p.hi);
  const __m128i mid =
      _mm_xor_si128(Lanes::foldLanes(p.sums), _mm_xor_si128(lo, hi));
  return gcmReduce(GcmProductXmm{lo, mid, hi});
}

// y advanced over the V registers of ciphertext `c`, on its own.
template <class Lanes, size_t V>
QUARN_TARGET_GCM_LANES inline __m128i hashVectors(__m128i y,
                                                  const LaneVector<Lanes>* c,
                                                  const GcmKeyState& state) {
  LaneProducts<Lanes> p = noProducts<Lanes>();
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i)
    multiplyInto<Lanes, V>(p, i, hashInput<Lanes>(i, y, c[i]), state);
  return reducedProducts(p);
}

// Holds the compiler to the stitching: an empty statement that takes a
// round's results and the pointer to the input as its own, so that the
// next round's hash step can neither start earlier (opening's loads go
// through the pointer) nor be left for later. Without it the compiler
// hoists all of a group's multiplications to the start and spills their
// products.
template <class Lanes, size_t V>
QUARN_TARGET_GCM_LANES inline void endOfRound(LaneVector<Lanes>* x,
                                              LaneProducts<Lanes>& p,
                                              const unsigned char*& in) {
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i) __asm__("" : "+v"(x[i]));
  __asm__("" : "+v"(p.lo), "+v"(p.hi), "+v"(p.sums), "+r"(in));
}

// The register of a group of V hashed after AES round r (1 to V): the
// others in order, then the first, which takes the hash so far.
template <size_t V>
constexpr size_t hashedAfterRound(unsigned int r) {
  return r % V;
}

// Register `i` of the ciphertext a group hashes: opening's input at `in`,
// or sealing's `held`.
template <class Lanes, bool Sealing>
QUARN_TARGET_GCM_LANES inline LaneVector<Lanes> hashedCiphertext(
    const unsigned char* in, const LaneVector<Lanes>* held, size_t i) {
  return Sealing ? held[i]
                 : Lanes::load(in + kGcmBlockBytes * Lanes::kBlocks * i);
}

// V registers of counter blocks through AES and into the text at `in`,
// out to `out`. When Hash is set, y advances, stitched into the rounds,
// over a group of V registers of ciphertext: opening's own input; for
// sealing, `held`, the group it made before. Sealing leaves its
// ciphertext in `held` (hashing it from registers: read back from `out`,
// it would wait for the stores to reach the cache, and with them for the
// output's lines to come from memory).
template <class Lanes, size_t V, bool Sealing, bool Hash>
QUARN_TARGET_GCM_LANES inline void cryptGroup(
    const LaneRoundKeys<Lanes>& keys, const GcmKeyState& state,
    LaneVector<Lanes>& counter, __m128i& y, const unsigned char* in,
    unsigned char* out, LaneVector<Lanes>* held) {
  static_assert(V < kAes128Rounds);
  using Vector = LaneVector<Lanes>;
  constexpr size_t kBytes = kGcmBlockBytes * Lanes::kBlocks;
  Vector x[V];
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i) {
    x[i] = Lanes::xorOf(Lanes::byteReverse(counter), keys.k[0]);
    counter = Lanes::addToCounters(counter, Lanes::kBlocks);
  }
  LaneProducts<Lanes> p = noProducts<Lanes>();
  // Each register's hash input is made a round before its products, which
  // then find it ready.
  HashInput<Lanes> next{};
  if (Hash)
    next = hashInput<Lanes>(
        hashedAfterRound<V>(1), y,
        hashedCiphertext<Lanes, Sealing>(in, held, hashedAfterRound<V>(1)));
#pragma GCC unroll 9
  for (unsigned int r = 1; r < kAes128Rounds; ++r) {
#pragma GCC unroll 8
    for (size_t i = 0; i < V; ++i) x[i] = Lanes::encRound(x[i], keys.k[r]);
    if (Hash && r <= V) {
      multiplyInto<Lanes, V>(p, hashedAfterRound<V>(r), next, state);
      if (r < V) {
        const size_t i = hashedAfterRound<V>(r + 1);
        next = hashInput<Lanes>(i, y,
                                hashedCiphertext<Lanes, Sealing>(in, held, i));
      }
      __asm__("" : "+v"(next.a), "+v"(next.aSums));
    }
    endOfRound<Lanes, V>(x, p, in);
  }
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i) {
    const Vector text = Lanes::load(in + kBytes * i);
    x[i] = Lanes::encLastRound(x[i], Lanes::xorOf(keys.k[kAes128Rounds], text));
    Lanes::store(out + kBytes * i, x[i]);
    if (Sealing) held[i] = x[i];
  }
  if (Hash) y = reducedProducts(p);
}

// A group of V registers on its own: opening hashes its input as it
// goes, sealing its output after.
template <class Lanes, size_t V, bool Sealing>
QUARN_TARGET_GCM_LANES inline void cryptLoneGroup(
    const LaneRoundKeys<Lanes>& keys, const GcmKeyState& state,
    LaneVector<Lanes>& counter, __m128i& y, const unsigned char* in,
    unsigned char* out) {
  LaneVector<Lanes> made[V];
  cryptGroup<Lanes, V, Sealing, !Sealing>(keys, state, counter, y, in, out,
                                          made);
  if (Sealing) y = hashVectors<Lanes, V>(y, made, state);
}

// Runs cryptLoneGroup for a runtime count below kGroupVectors.
template <class Lanes, bool Sealing, size_t V = kGroupVectors - 1>
QUARN_TARGET_GCM_LANES inline void cryptFewerVectors(
    size_t vectors, const LaneRoundKeys<Lanes>& keys, const GcmKeyState& state,
    LaneVector<Lanes>& counter, __m128i& y, const unsigned char* in,
    unsigned char* out) {
  if constexpr (V > 0) {
    if (vectors == V)
      cryptLoneGroup<Lanes, V, Sealing>(keys, state, counter, y, in, out);
    else
      cryptFewerVectors<Lanes, Sealing, V - 1>(vectors, keys, state, counter, y,
                                               in, out);
  }
}

// The whole groups of `length` bytes; returns the bytes done. Sealing
// hashes each group's ciphertext during the next group's rounds, and the
// last one after them.
template <class Lanes, bool Sealing>
QUARN_TARGET_GCM_LANES inline size_t cryptGroups(
    const LaneRoundKeys<Lanes>& keys, const GcmKeyState& state,
    LaneVector<Lanes>& counter, __m128i& y, const unsigned char* in,
    size_t length, unsigned char* out) {
  constexpr size_t kGroupBytes =
      kGcmBlockBytes * Lanes::kBlocks * kGroupVectors;
  constexpr size_t V = kGroupVectors;
  LaneVector<Lanes> held[V];
  size_t done = 0;
  if (!Sealing) {
    for (; length - done >= kGroupBytes; done += kGroupBytes)
      cryptGroup<Lanes, V, false, true>(keys, state, counter, y, in + done,
                                        out + done, held);
    return done;
  }
  if (length < kGroupBytes) return 0;
  cryptGroup<Lanes, V, true, false>(keys, state, counter, y, in, out, held);
  for (done = kGroupBytes; length - done >= kGroupBytes; done += kGroupBytes)
    cryptGroup<Lanes, V, true, true>(keys, state, counter, y, in + done,
                                     out + done, held);
  y = hashVectors<Lanes, V>(y, held, state);
  return done;
}

// One block, or the final partial one through a wiped copy, on XMM.
template <bool Sealing>
QUARN_TARGET_GCM_LANES inline void cryptOneBlock(const GcmKeyState& state,
                                                 __m128i& counter, __m128i& y,
                                                 const unsigned char* in,
                                                 unsigned char* out,
                                                 size_t bytes) {
  unsigned char staged[kGcmBlockBytes] = {};
  const bool whole = bytes == kGcmBlockBytes;
  if (!whole) {
    std::memcpy(staged, in, bytes);
    in = staged;
  }
  const __m128i text = gcmLoad(in);
  __m128i x = _mm_xor_si128(gcmByteReverse(counter), gcmLoad(state.roundKeys));
  counter = _mm_add_epi32(counter, _mm_set_epi32(0, 0, 0, 1));
  for (unsigned int r = 1; r < kAes128Rounds; ++r)
    x = _mm_aesenc_si128(x, gcmLoad(state.roundKeys + kGcmBlockBytes * r));
  x = _mm_aesenclast_si128(
      x, _mm_xor_si128(
             gcmLoad(state.roundKeys + kGcmBlockBytes * kAes128Rounds), text));
  if (!whole) {
    gcmStore(staged, x);
    std::memset(staged + bytes, 0, kGcmBlockBytes - bytes);
    std::memcpy(out, staged, bytes);
    x = gcmLoad(staged);
  } else {
    gcmStore(out, x);
  }
  const __m128i hashed = Sealing ? x : text;
  y = gcmMultiply(_mm_xor_si128(y, gcmByteReverse(hashed)),
                  gcmLoad(gcmPowers(state, 1)));
  secureWipe(staged, sizeof staged);
}

// The whole message; returns the tag as a register (bytes in order).
// Aligned to a cache line, so that its loops lie the same way in every
// binary it is linked into: at another offset the ZMM sealing loop was
// measured a fifth slower.
template <class Lanes, bool Sealing>
[[gnu::aligned(64)]] QUARN_TARGET_GCM_LANES inline __m128i cryptMessage(
    const GcmKeyState& state, const unsigned char* nonce,
    const unsigned char* in, size_t length, unsigned char* out) {
  constexpr size_t kVectorBytes = kGcmBlockBytes * Lanes::kBlocks;
  const __m128i j0 = gcmFirstCounter(nonce);
  __m128i y = _mm_setzero_si128();
  LaneVector<Lanes> counter = Lanes::countersAfter(j0);
  const LaneRoundKeys<Lanes> keys = laneRoundKeys<Lanes>(state.roundKeys);
  size_t done =
      cryptGroups<Lanes, Sealing>(keys, state, counter, y, in, length, out);
  const size_t vectors = (length - done) / kVectorBytes;
  if (vectors > 0) {
    cryptFewerVectors<Lanes, Sealing>(vectors, keys, state, counter, y,
                                      in + done, out + done);
    done += vectors * kVectorBytes;
  }
  __m128i single = Lanes::lowLane(counter);
  for (; done < length; done += kGcmBlockBytes) {
    const size_t bytes =
        length - done < kGcmBlockBytes ? length - done : kGcmBlockBytes;
    cryptOneBlock<Sealing>(state, single, y, in + done, out + done, bytes);
  }
  y = gcmMultiply(_mm_xor_si128(y, gcmLengthsBlock(length)),
                  gcmLoad(gcmPowers(state, 1)));
  __m128i s = _mm_xor_si128(gcmByteReverse(j0), gcmLoad(state.roundKeys));
  for (unsigned int r = 1; r < kAes128Rounds; ++r)
    s = _mm_aesenc_si128(s, gcmLoad(state.roundKeys + kGcmBlockBytes * r));
  s = _mm_aesenclast_si128(
      s, gcmLoad(state.roundKeys + kGcmBlockBytes * kAes128Rounds));
  return _mm_xor_si128(s, gcmByteReverse(y));
}

template <class Lanes>
[[gnu::noinline]] QUARN_TARGET_GCM_LANES void sealWork(
    const GcmKeyState& state, const unsigned char* nonce,
    const unsigned char* in, size_t length, unsigned char* out,
    unsigned char* tag) {
  gcmStore(tag, cryptMessage<Lanes, true>(state, nonce, in, length, out));
}

template <class Lanes>
[[gnu::noinline]] QUARN_TARGET_GCM_LANES bool openWork(
    const GcmKeyState& state, const unsigned char* nonce,
    const unsigned char* in, size_t length, const unsigned char* tag,
    unsigned char* out) {
  const __m128i computed =
      cryptMessage<Lanes, false>(state, nonce, in, length, out);
  return _mm_movemask_epi8(_mm_cmpeq_epi8(computed, gcmLoad(tag))) == 0xffff;
}

// The stack the work functions may use, their spills included.
constexpr size_t kGcmWorkStackBytes = 4096;

template <class Lanes>
void x86GcmSeal(const GcmKeyState& state, const unsigned char* nonce,
                const unsigned char* in, size_t length, unsigned char* out,
                unsigned char* tag) {
  sealWork<Lanes>(state, nonce, in, length, out, tag);
  wipeStackBelowCaller<kGcmWorkStackBytes>();
  clearScratchRegisters();
  if constexpr (Lanes::kWritesOpmasks) Lanes::clearOpmasks();
}

template <class Lanes>
bool x86GcmOpen(const GcmKeyState& state, const unsigned char* nonce,
                const unsigned char* in, size_t length,
                const unsigned char* tag, unsigned char* out) {
  const bool authentic = openWork<Lanes>(state, nonce, in, length, tag, out);
  wipeStackBelowCaller<kGcmWorkStackBytes>();
  clearScratchRegisters();
  if constexpr (Lanes::kWritesOpmasks) Lanes::clearOpmasks();
  if (!authentic) secureWipe(out, length);
  return authentic;
}

template <class Lanes>
constexpr GcmKernels x86GcmKernels(const char* name) {
  return {name, nullptr, x86GcmSetUp, x86GcmSeal<Lanes>, x86GcmOpen<Lanes>};
}

}  // namespace
}  // namespace quarn::detail

#endif  // QUARN_GCM_X86_LANES_H
