// SPDX-License-Identifier: BSD-2-Clause
// The loop of the x86 kernel sets for the modes whose blocks are
// independent (ECB both ways, CBC and CFB decryption), written once for
// vectors of one block (AES-NI, XMM), of two (VAES, YMM) and of four (VAES,
// ZMM).
//
// Every function here must carry the target attribute of the set that uses
// it, and the sets have different ones, so this header is not shared
// through one definition: aes_aesni.cpp, aes_vaes.cpp and aes_vaes512.cpp
// each include it once, after defining QUARN_TARGET_LANES as their own
// attribute, and instantiate it with their own Lanes type. The unnamed
// namespace keeps each source's copy to itself.
//
// Lanes, a register width:
//   Vector                 the register type
//   kBlocks                blocks per register (1, 2 or 4)
//   kWritesOpmasks         whether it is built for AVX-512, whose code may
//                          write the mask registers: each call then clears
//                          them
//   Keys                   the round keys in every lane, from an array of
//                          XMM keys: Keys(keys, rounds).key, which yields
//                          round key r as key[r] and is what reloadKeys()
//                          takes
//   SpanKeys<Nr>           the same for the span kernels, which set their
//                          keys up once for many spans; kInRegisters says
//                          whether they are held in registers
//   load<Count>(p, first)  blocks first, first+1, ... of a span of Count
//                          blocks, as many as fit in a register and lie in
//                          the span (the rest of the register is zero)
//   store<Count>(p, first, v)  the same blocks back
//   afterChain<Count>(chain, p)  the register one block before the span:
//                          the chaining value, then the span's first blocks
//   xorOf, encRound, encLastRound, decRound, decLastRound
#ifndef QUARN_AES_X86_INDEPENDENT_H
#define QUARN_AES_X86_INDEPENDENT_H

#include <cstddef>

#include "kernels/aes/aes_x86.h"

#ifndef QUARN_TARGET_LANES
#error "define QUARN_TARGET_LANES as the including kernel set's target"
#endif

// How the block loop below is inlined: a set whose kernels hold their
// round keys in registers has it inlined all the way into them, so that
// the keys are never passed through memory.
#ifndef QUARN_LANES_INLINE
#define QUARN_LANES_INLINE inline
#endif

namespace quarn::detail {
namespace {

// The kernels whose blocks do not depend on each other's output, and which
// of them run the inverse cipher (AESDEC) or carry a chaining value.
enum class IndependentMode { EcbEncrypt, EcbDecrypt, CbcDecrypt, CfbDecrypt };

constexpr bool usesInverseCipher(IndependentMode m) {
  return m == IndependentMode::EcbDecrypt || m == IndependentMode::CbcDecrypt;
}

constexpr bool carriesChain(IndependentMode m) {
  return m == IndependentMode::CbcDecrypt || m == IndependentMode::CfbDecrypt;
}

// Registers in flight per group. Two AES units of 4-cycle latency (AMD Zen
// 1 to 4) need eight independent rounds under way to start two every
// cycle; Intel's cores need fewer (one unit of 4 to 8 cycles, or two of 3).
// Exactly eight leave no slack: any other instruction that takes an AES
// unit's turn, or waits in the scheduler ahead of the next group's first
// round, costs a cycle that is never made up; CBC and CFB decryption, with
// one XOR more per block than ECB, fell measurably behind it that way
// (docs/performance.md). Twelve keep both units busy across the end of a
// group and still leave room in the sixteen vector registers for a round
// key, a last-round key and the two chaining values, so nothing is spilled.
//
// What is left after the groups goes four registers at a time: a length of
// 2^k blocks leaves four or eight registers after groups of twelve, which
// then run as one or two such groups instead of one register at a time.
// Then a pair, so that at most one register goes through the rounds alone,
// its every round waiting for the one before: a container's head (ten
// blocks) and its three head blocks when opening end that way.
constexpr size_t kVectorsInFlight = 12;
constexpr size_t kVectorsInTailGroup = 4;
constexpr size_t kVectorsInPair = 2;

template <class Lanes>
using VectorOf = typename Lanes::Vector;

// Register i of a span of Count blocks: its own blocks, or the blocks one
// position before them (the chaining value before the span's first).
template <class Lanes, size_t Count>
QUARN_TARGET_LANES inline VectorOf<Lanes> blocksAt(const unsigned char* p,
                                                   size_t i) {
  return Lanes::template load<Count>(p, Lanes::kBlocks * i);
}

template <class Lanes, size_t Count>
QUARN_TARGET_LANES inline VectorOf<Lanes> blocksBefore(const unsigned char* p,
                                                       __m128i chain,
                                                       size_t i) {
  return i == 0 ? Lanes::template afterChain<Count>(chain, p)
                : Lanes::template load<Count>(p, Lanes::kBlocks * i - 1);
}

template <class Lanes, IndependentMode M>
QUARN_TARGET_LANES inline VectorOf<Lanes> cipherRound(VectorOf<Lanes> x,
                                                      VectorOf<Lanes> k) {
  return usesInverseCipher(M) ? Lanes::decRound(x, k) : Lanes::encRound(x, k);
}

template <class Lanes, IndependentMode M>
QUARN_TARGET_LANES inline VectorOf<Lanes> lastCipherRound(VectorOf<Lanes> x,
                                                          VectorOf<Lanes> k) {
  return usesInverseCipher(M) ? Lanes::decLastRound(x, k)
                              : Lanes::encLastRound(x, k);
}

// The key of register i's last round: the last round key, XOR the
// ciphertext blocks that CBC and CFB decryption add.
template <class Lanes, IndependentMode M, size_t Count>
QUARN_TARGET_LANES inline VectorOf<Lanes> lastRoundKey(VectorOf<Lanes> key,
                                                       __m128i chain,
                                                       const unsigned char* in,
                                                       size_t i) {
  if constexpr (M == IndependentMode::CbcDecrypt)
    return Lanes::xorOf(key, blocksBefore<Lanes, Count>(in, chain, i));
  if constexpr (M == IndependentMode::CfbDecrypt)
    return Lanes::xorOf(key, blocksAt<Lanes, Count>(in, i));
  return key;
}

// Count consecutive blocks, every register through the rounds together.
//
// The chaining XOR of CBC and CFB decryption is folded into the last round:
// AESDECLAST and AESENCLAST end by adding their key, so the last round
// takes the last round key XOR the ciphertext block the mode adds
// (P_j = D(C_j) ^ C_j-1, P_j = E(C_j-1) ^ C_j). Those XORs depend only on
// loads and run while the rounds do; the output leaves the last round as it
// does in ECB, with nothing after it.
//
// The registers leave in address order: with 1 MiB of input and output
// 16 bytes past a cache line, 1 to 2.5 % faster than the reverse on Zen 5
// (docs/performance.md, run 19).
// In place, block j's output overwrites the ciphertext that block j+1 adds
// in CBC, so each register's last round key is made before the register
// below it is stored; the next span's chaining value is read before
// anything is.
template <class Lanes, IndependentMode M, unsigned int Nr, size_t Count,
          class RoundKeys>
QUARN_TARGET_LANES QUARN_LANES_INLINE void processBlocks(
    const RoundKeys& k, __m128i& chain, const unsigned char* in,
    unsigned char* out) {
  constexpr size_t N = (Count + Lanes::kBlocks - 1) / Lanes::kBlocks;
  reloadKeys(k);
  VectorOf<Lanes> x[N];
#pragma GCC unroll 16
  for (size_t i = 0; i < N; ++i) {
    const VectorOf<Lanes> first = M == IndependentMode::CfbDecrypt
                                      ? blocksBefore<Lanes, Count>(in, chain, i)
                                      : blocksAt<Lanes, Count>(in, i);
    x[i] = Lanes::xorOf(first, k[0]);
  }
#pragma GCC unroll 15
  for (unsigned int r = 1; r < Nr; ++r) {
#pragma GCC unroll 16
    for (size_t i = 0; i < N; ++i) x[i] = cipherRound<Lanes, M>(x[i], k[r]);
  }
  const __m128i nextChain =
      carriesChain(M) ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(
                            in + kAesBlockBytes * (Count - 1)))
                      : chain;
  // Read once: between the stores, which the compiler must take to reach
  // any memory, a key kept in memory would be read again for each register.
  const VectorOf<Lanes> finalKey = k[Nr];
  VectorOf<Lanes> lastKey =
      lastRoundKey<Lanes, M, Count>(finalKey, chain, in, 0);
#pragma GCC unroll 16
  for (size_t i = 0; i < N; ++i) {
    const VectorOf<Lanes> nextLastKey =
        i + 1 < N ? lastRoundKey<Lanes, M, Count>(finalKey, chain, in, i + 1)
                  : lastKey;
    Lanes::template store<Count>(out, Lanes::kBlocks * i,
                                 lastCipherRound<Lanes, M>(x[i], lastKey));
    lastKey = nextLastKey;
  }
  chain = nextChain;
}

// The last blocks, fewer than a register holds: Count of them or fewer,
// one register partly filled.
template <class Lanes, IndependentMode M, unsigned int Nr, size_t Count,
          class RoundKeys>
QUARN_TARGET_LANES QUARN_LANES_INLINE void processPartialRegister(
    const RoundKeys& k, __m128i& chain, const unsigned char* in,
    unsigned char* out, size_t blocks) {
  if constexpr (Count > 0) {
    if (blocks == Count)
      processBlocks<Lanes, M, Nr, Count>(k, chain, in, out);
    else
      processPartialRegister<Lanes, M, Nr, Count - 1>(k, chain, in, out,
                                                      blocks);
  }
}

// Count blocks through the groups: of kVectorsInFlight registers, then of
// kVectorsInTailGroup, then a pair, then a single register, then (registers
// of several blocks) the blocks left, in one register partly filled.
template <class Lanes, IndependentMode M, unsigned int Nr, class RoundKeys>
QUARN_TARGET_LANES QUARN_LANES_INLINE void runBlocks(const RoundKeys& k,
                                                     __m128i& chain,
                                                     const unsigned char* in,
                                                     unsigned char* out,
                                                     size_t blocks) {
  constexpr size_t kGroup = kVectorsInFlight * Lanes::kBlocks;
  constexpr size_t kTailGroup = kVectorsInTailGroup * Lanes::kBlocks;
  constexpr size_t kPair = kVectorsInPair * Lanes::kBlocks;
  constexpr size_t kStep = Lanes::kBlocks;
  for (; blocks >= kGroup; blocks -= kGroup) {
    processBlocks<Lanes, M, Nr, kGroup>(k, chain, in, out);
    in += kAesBlockBytes * kGroup;
    out += kAesBlockBytes * kGroup;
  }
  for (; blocks >= kTailGroup; blocks -= kTailGroup) {
    processBlocks<Lanes, M, Nr, kTailGroup>(k, chain, in, out);
    in += kAesBlockBytes * kTailGroup;
    out += kAesBlockBytes * kTailGroup;
  }
  if (blocks >= kPair) {
    processBlocks<Lanes, M, Nr, kPair>(k, chain, in, out);
    in += kAesBlockBytes * kPair;
    out += kAesBlockBytes * kPair;
    blocks -= kPair;
  }
  for (; blocks >= kStep; blocks -= kStep) {
    processBlocks<Lanes, M, Nr, kStep>(k, chain, in, out);
    in += kAesBlockBytes * kStep;
    out += kAesBlockBytes * kStep;
  }
  processPartialRegister<Lanes, M, Nr, kStep - 1>(k, chain, in, out, blocks);
}

// Spans one after another, the chaining value carried from each to the next.
template <class Lanes, IndependentMode M, unsigned int Nr, class RoundKeys>
QUARN_TARGET_LANES QUARN_LANES_INLINE void runSpans(const RoundKeys& k,
                                                    __m128i& chain,
                                                    const AesSpan* spans,
                                                    size_t count) {
  for (size_t i = 0; i < count; ++i)
    runBlocks<Lanes, M, Nr>(k, chain, spans[i].in, spans[i].out,
                            spans[i].blocks);
}

// A kernel of the set. Reads the chaining value from and leaves it in
// chainBytes for CBC and CFB.
template <class Lanes, IndependentMode M>
struct Independent {
  template <unsigned int Nr>
  QUARN_TARGET_LANES static void run(const unsigned char* roundKeys,
                                     unsigned char chainBytes[16],
                                     const unsigned char* in,
                                     unsigned char* out, size_t blocks) {
    const CipherKeys keys(roundKeys, Nr, usesInverseCipher(M));
    const AesSpan span{in, out, blocks};
    withKeys<Nr>(keys.key, chainBytes, &span, 1);
    if constexpr (Lanes::kWritesOpmasks) clearOpmaskRegisters();
  }

 private:
  // The blocks as a list of spans, in a function of its own that is not
  // specialised for the one span it is given: so compiled, as the span
  // kernels are, GCC 12 keeps round keys held in registers in the same
  // registers through the groups and the tails. Inlined into run(), it
  // moved them between registers around the loop of groups and spilled some
  // to the stack, where nothing would wipe them (the residue tests find
  // such a spill).
  template <unsigned int Nr>
  [[gnu::noipa]] QUARN_TARGET_LANES static void withKeys(
      const __m128i* roundKeys, unsigned char chainBytes[16],
      const AesSpan* spans, size_t count) {
    const typename Lanes::Keys lanes(roundKeys, Nr);
    __m128i chain = _mm_setzero_si128();
    if constexpr (carriesChain(M))
      chain = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chainBytes));
    runSpans<Lanes, M, Nr>(lanes.key, chain, spans, count);
    if constexpr (carriesChain(M))
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chainBytes), chain);
  }
};

// A span kernel of the set (ECB, which carries no chain): the round keys
// read where the caller keeps them, the inverse cipher's made in advance,
// and set up once for every span, the follow-up's included.
template <class Lanes, IndependentMode M>
struct IndependentSpans {
  static_assert(!carriesChain(M), "spans are ECB's");

  template <unsigned int Nr>
  QUARN_TARGET_LANES static void run(AesSpanKeys keys, const AesSpan* spans,
                                     size_t count, AesSpanFollowUp followUp,
                                     void* context) {
    const __m128i* roundKeys = reinterpret_cast<const __m128i*>(
        usesInverseCipher(M) ? keys.inverse : keys.schedule);
    if constexpr (Keys<Nr>::kInRegisters) {
      // Keys held in registers cannot live across the follow-up's call:
      // each stage sets them up.
      if (followUp) {
        withKeysApart<Nr>(roundKeys, spans, count);
        AesSpan next[kMaxFollowingSpans];
        withKeys<Nr>(roundKeys, next, followUp(context, next));
      } else {
        withKeys<Nr>(roundKeys, spans, count);
      }
    } else {
      const Keys<Nr> lanes(roundKeys, Nr);
      if (followUp) {
        runSpansApart<Nr>(lanes.key, spans, count);
        AesSpan next[kMaxFollowingSpans];
        runSpans<Nr>(lanes.key, next, followUp(context, next));
      } else {
        runSpans<Nr>(lanes.key, spans, count);
      }
    }
    if constexpr (Lanes::kWritesOpmasks) clearOpmaskRegisters();
  }

 private:
  template <unsigned int Nr>
  using Keys = typename Lanes::template SpanKeys<Nr>;

  // The spans before a follow-up, out of line, so that nothing they load
  // (a round key kept in a register from one span to the next) lives on
  // across the follow-up's call, which would save it on the stack.
  template <unsigned int Nr, class RoundKeys>
  [[gnu::noinline]] QUARN_TARGET_LANES static void runSpansApart(
      const RoundKeys& k, const AesSpan* spans, size_t count) {
    runSpans<Nr>(k, spans, count);
  }

  template <unsigned int Nr>
  QUARN_TARGET_LANES static void withKeys(const __m128i* roundKeys,
                                          const AesSpan* spans, size_t count) {
    const Keys<Nr> lanes(roundKeys, Nr);
    runSpans<Nr>(lanes.key, spans, count);
  }

  template <unsigned int Nr>
  [[gnu::noinline]] QUARN_TARGET_LANES static void withKeysApart(
      const __m128i* roundKeys, const AesSpan* spans, size_t count) {
    withKeys<Nr>(roundKeys, spans, count);
  }

  template <unsigned int Nr, class RoundKeys>
  QUARN_TARGET_LANES static void runSpans(const RoundKeys& k,
                                          const AesSpan* spans, size_t count) {
    __m128i unusedChain = _mm_setzero_si128();
    ::quarn::detail::runSpans<Lanes, M, Nr>(k, unusedChain, spans, count);
  }
};

// The set's kernel table: its own independent-block and span kernels; the
// key expansion and the two chained encryptions are the AES-NI ones in
// each.
template <class Lanes>
constexpr AesKernels x86AesKernels(const char* name) {
  return {
      name,
      aesniExpandKey,
      forRounds<Independent<Lanes, IndependentMode::EcbEncrypt>>,
      forRounds<Independent<Lanes, IndependentMode::EcbDecrypt>>,
      aesniCbcEncrypt,
      forRounds<Independent<Lanes, IndependentMode::CbcDecrypt>>,
      aesniCfbEncrypt,
      forRounds<Independent<Lanes, IndependentMode::CfbDecrypt>>,
      forRoundsOverSpans<IndependentSpans<Lanes, IndependentMode::EcbEncrypt>>,
      forRoundsOverSpans<IndependentSpans<Lanes, IndependentMode::EcbDecrypt>>,
  };
}

}  // namespace
}  // namespace quarn::detail

#endif  // QUARN_AES_X86_INDEPENDENT_H
