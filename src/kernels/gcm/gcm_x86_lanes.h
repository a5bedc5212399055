// SPDX-License-Identifier: BSD-2-Clause
// The loop of the x86 GCM sets, written once for registers of one block
// (AES-NI and PCLMULQDQ on XMM), two (VAES and VPCLMULQDQ on YMM) and four
// (on ZMM).
//
// A group of kGroupVectors registers goes through counter mode and GHASH
// together: the counter blocks through the AES rounds, and the group's
// ciphertext multiplied by the powers H^n .. H^1 (n the group's blocks) and
// summed before one reduction, the hash so far added to the first block.
// Opening hashes the group's ciphertext as it loads it, sealing the
// ciphertext it has just made; either way the multiplications do not wait
// for the AES rounds of the same group when opening, and the core overlaps
// them with the next group's rounds when sealing. After the groups, fewer
// registers go as one smaller group, and the last blocks (fewer than one
// register holds, the partial one last) one at a time on XMM.
//
// Every function here carries the including set's target attribute, so
// each set's source includes this header once after defining
// QUARN_TARGET_GCM_LANES, and instantiates it with its own Lanes type; the
// unnamed namespace keeps each copy to its source.
//
// Lanes, a register width:
//   Vector, kBlocks             the register type, blocks per register
//   load(p), store(p, v)        kBlocks consecutive blocks
//   broadcast(p)                the block at p in every lane
//   xorOf, encRound, encLastRound, clmul<Imm>
//   byteReverse(v)              each lane's 16 bytes reversed
//   zero()
//   countersAfter(j0)           the counter registers J0 + 1, J0 + 2, ...
//                               in lane order (as gcmFirstCounter keeps J0)
//   addToCounters(v, k)         k added to each lane's low 32-bit word
//   lowLane(v)                  the first lane as an XMM register
//   shiftLanesLeft8, shiftLanesRight8   each lane by 8 bytes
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

// Registers per group: eight keep the AES units busy through each round's
// latency, and leave room for the hash sums, a power and a round key.
constexpr size_t kGroupVectors = 8;

template <class Lanes>
using LaneVector = typename Lanes::Vector;

// The AES-128 encryption of v's counter blocks under the schedule.
template <class Lanes, size_t V>
QUARN_TARGET_GCM_LANES inline void encryptCounters(const unsigned char* keys,
                                                   LaneVector<Lanes>* x) {
  const LaneVector<Lanes> k0 = Lanes::broadcast(keys);
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i) x[i] = Lanes::xorOf(x[i], k0);
#pragma GCC unroll 9
  for (unsigned int r = 1; r < kAes128Rounds; ++r) {
    const LaneVector<Lanes> k = Lanes::broadcast(keys + kGcmBlockBytes * r);
#pragma GCC unroll 8
    for (size_t i = 0; i < V; ++i) x[i] = Lanes::encRound(x[i], k);
  }
}

// y advanced over the V registers of ciphertext c (as stored), which hold
// the last V * kBlocks blocks' powers' worth: H^n for c's first block.
template <class Lanes, size_t V>
QUARN_TARGET_GCM_LANES inline __m128i hashVectors(__m128i y,
                                                  const LaneVector<Lanes>* c,
                                                  const unsigned char* powers) {
  using Vector = LaneVector<Lanes>;
  Vector lo = Lanes::zero(), mid = lo, hi = lo;
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i) {
    Vector a = Lanes::byteReverse(c[i]);
    if (i == 0) a = Lanes::xorOf(a, Lanes::inLane0(y));
    const Vector h = Lanes::load(powers + kGcmBlockBytes * Lanes::kBlocks * i);
    lo = Lanes::xorOf(lo, Lanes::template clmul<0x00>(a, h));
    hi = Lanes::xorOf(hi, Lanes::template clmul<0x11>(a, h));
    mid = Lanes::xorOf(mid, Lanes::template clmul<0x01>(a, h));
    mid = Lanes::xorOf(mid, Lanes::template clmul<0x10>(a, h));
  }
  const GcmProductXmm sum{Lanes::foldLanes(lo), Lanes::foldLanes(mid),
                          Lanes::foldLanes(hi)};
  return gcmReduce(sum);
}

// V registers of blocks through counter mode and the hash.
template <class Lanes, size_t V, bool Sealing>
QUARN_TARGET_GCM_LANES inline void cryptVectors(const GcmKeyState& state,
                                                LaneVector<Lanes>& counter,
                                                __m128i& y,
                                                const unsigned char* in,
                                                unsigned char* out) {
  using Vector = LaneVector<Lanes>;
  constexpr size_t kBytes = kGcmBlockBytes * Lanes::kBlocks;
  const unsigned char* powers = gcmPowers(state, V * Lanes::kBlocks);
  Vector x[V], c[V];
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i) {
    x[i] = Lanes::byteReverse(counter);
    counter = Lanes::addToCounters(counter, Lanes::kBlocks);
  }
  if (!Sealing) {
#pragma GCC unroll 8
    for (size_t i = 0; i < V; ++i) c[i] = Lanes::load(in + kBytes * i);
    y = hashVectors<Lanes, V>(y, c, powers);
  }
  encryptCounters<Lanes, V>(state.roundKeys, x);
  const Vector last =
      Lanes::broadcast(state.roundKeys + kGcmBlockBytes * kAes128Rounds);
#pragma GCC unroll 8
  for (size_t i = 0; i < V; ++i) {
    const Vector text = Sealing ? Lanes::load(in + kBytes * i) : c[i];
    x[i] = Lanes::encLastRound(x[i], Lanes::xorOf(last, text));
    Lanes::store(out + kBytes * i, x[i]);
  }
  if (Sealing) y = hashVectors<Lanes, V>(y, x, powers);
}

// Runs cryptVectors for a runtime count below kGroupVectors.
template <class Lanes, bool Sealing, size_t V = kGroupVectors - 1>
QUARN_TARGET_GCM_LANES inline void cryptFewerVectors(
    size_t vectors, const GcmKeyState& state, LaneVector<Lanes>& counter,
    __m128i& y, const unsigned char* in, unsigned char* out) {
  if constexpr (V > 0) {
    if (vectors == V)
      cryptVectors<Lanes, V, Sealing>(state, counter, y, in, out);
    else
      cryptFewerVectors<Lanes, Sealing, V - 1>(vectors, state, counter, y, in,
                                               out);
  }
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
template <class Lanes, bool Sealing>
QUARN_TARGET_GCM_LANES inline __m128i cryptMessage(const GcmKeyState& state,
                                                   const unsigned char* nonce,
                                                   const unsigned char* in,
                                                   size_t length,
                                                   unsigned char* out) {
  constexpr size_t kVectorBytes = kGcmBlockBytes * Lanes::kBlocks;
  constexpr size_t kGroupBytes = kVectorBytes * kGroupVectors;
  const __m128i j0 = gcmFirstCounter(nonce);
  __m128i y = _mm_setzero_si128();
  LaneVector<Lanes> counter = Lanes::countersAfter(j0);
  size_t done = 0;
  for (; length - done >= kGroupBytes; done += kGroupBytes)
    cryptVectors<Lanes, kGroupVectors, Sealing>(state, counter, y, in + done,
                                                out + done);
  const size_t vectors = (length - done) / kVectorBytes;
  if (vectors > 0) {
    cryptFewerVectors<Lanes, Sealing>(vectors, state, counter, y, in + done,
                                      out + done);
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
}

template <class Lanes>
bool x86GcmOpen(const GcmKeyState& state, const unsigned char* nonce,
                const unsigned char* in, size_t length,
                const unsigned char* tag, unsigned char* out) {
  const bool authentic = openWork<Lanes>(state, nonce, in, length, tag, out);
  wipeStackBelowCaller<kGcmWorkStackBytes>();
  clearScratchRegisters();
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
