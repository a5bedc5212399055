// SPDX-License-Identifier: BSD-2-Clause
// Block kernels beneath the AES modes.
//
// The mode frame in aes.cpp owns everything a caller can observe: the length
// rule, the output allocation, the key expansion and seeding the chaining
// value from the iv. A kernel only transforms `blocks` whole 16-byte blocks
// from `in` to `out` under an expanded key schedule (the exact bytes that
// AES::KeyExpansion writes, 16 * (rounds + 1) of them).
//
// For the chaining modes `chain` holds the working block: the iv on the first
// call, and on return the block that continues the chain, so a message may be
// fed in several calls. ECB kernels ignore it.
//
// `in` and `out` may be the same buffer; any other overlap is not allowed.
// Every kernel reads a block before it writes the output block at the same
// offset.
#ifndef QUARN_AES_KERNELS_H
#define QUARN_AES_KERNELS_H

#include <cstddef>

namespace quarn::detail {

using AesBlockKernel = void (*)(const unsigned char* roundKeys,
                                unsigned int rounds, unsigned char chain[16],
                                const unsigned char* in, unsigned char* out,
                                size_t blocks);

// Writes the key schedule of the 4 * nk key bytes (nk = 4, 6 or 8): the same
// 16 * (rounds + 1) bytes as AES::KeyExpansion.
using AesKeyExpansion = void (*)(const unsigned char* key, unsigned int nk,
                                 unsigned char* roundKeys);

// `blocks` whole blocks from `in` to `out`, under the rules above.
struct AesSpan {
  const unsigned char* in;
  unsigned char* out;
  size_t blocks;
};

// The round keys a span kernel reads, in place: the schedule, and the
// equivalent inverse cipher's keys made from it (aes_inverse_keys.h), each
// 16-byte aligned. A key that serves many calls keeps both, made once, so a
// call neither copies nor derives any. A set reads the one its direction
// and its own way of deciphering need.
struct AesSpanKeys {
  const unsigned char* schedule;
  const unsigned char* inverse;
};

// What a span kernel runs after its first spans, asked once their output is
// written: up to kMaxFollowingSpans spans, written to `next`, and their
// number returned (0 ends the call). It runs inside the kernel call, before
// the kernel clears its registers.
constexpr size_t kMaxFollowingSpans = 2;
using AesSpanFollowUp = size_t (*)(void* context, AesSpan* next);

// ECB over `count` spans in turn, then, when followUp is given, over the
// spans it asks for, all under one set-up of the round keys and one
// register clear: for a container whose head, payload blocks and last block
// lie in different buffers, so that a small one costs one call's set-up,
// not three, and for an open, whose payload's spans are known only once its
// head is decrypted and read. The output is that of the ECB kernel on each
// span.
using AesSpanKernel = void (*)(AesSpanKeys keys, unsigned int rounds,
                               const AesSpan* spans, size_t count,
                               AesSpanFollowUp followUp, void* context);

struct AesKernels {
  const char* name;
  AesKeyExpansion expandKey;
  AesBlockKernel ecbEncrypt;
  AesBlockKernel ecbDecrypt;
  AesBlockKernel cbcEncrypt;
  AesBlockKernel cbcDecrypt;
  AesBlockKernel cfbEncrypt;
  AesBlockKernel cfbDecrypt;
  AesSpanKernel ecbEncryptSpans;
  AesSpanKernel ecbDecryptSpans;
};

// Selects one kernel of a set, and so a mode and direction:
// &AesKernels::cbcEncrypt, ...
using AesMode = AesBlockKernel AesKernels::*;

// The span kernel of a set whose every call sets up its keys anyway (the
// software sets): each span through the ECB kernel in turn, which takes the
// schedule in both directions.
template <AesBlockKernel Ecb>
void eachSpanThrough(AesSpanKeys keys, unsigned int rounds,
                     const AesSpan* spans, size_t count,
                     AesSpanFollowUp followUp, void* context) {
  unsigned char unusedChain[16];
  const auto run = [&](const AesSpan* each, size_t n) {
    for (size_t i = 0; i < n; ++i)
      Ecb(keys.schedule, rounds, unusedChain, each[i].in, each[i].out,
          each[i].blocks);
  };
  run(spans, count);
  if (!followUp) return;
  AesSpan next[kMaxFollowingSpans];
  run(next, followUp(context, next));
}

// The byte-by-byte implementation through the FIPS-197 tables; runs anywhere.
const AesKernels& portableAesKernels();
// Bitsliced with 64-bit integer operations, no table or branch that depends
// on a key or data byte; runs anywhere.
const AesKernels& bitslicedAesKernels();
// AES-NI, one or a few blocks per instruction; nullptr when the CPU lacks it.
const AesKernels* aesniKernels();
// VAES with AVX2, two blocks per instruction; nullptr when the CPU lacks it.
const AesKernels* vaesKernels();
// VAES with AVX-512, four blocks per instruction; nullptr when the CPU
// lacks it. The selection takes it only where it pays
// (hasFullRate512BitAes).
const AesKernels* vaes512Kernels();

}  // namespace quarn::detail

#endif  // QUARN_AES_KERNELS_H
