// SPDX-License-Identifier: BSD-2-Clause
// Pieces shared by the AES-NI and the two VAES kernel sets.
//
// The library is built for baseline x86-64, so every function that uses the
// AES instructions carries its own target attribute and runs only after
// cpuFeatures() has confirmed the CPU offers them. A build may predefine the
// attribute macros, for instance to run the kernels under an emulator.
#ifndef QUARN_AES_X86_H
#define QUARN_AES_X86_H

#include <immintrin.h>

#include <cstddef>

#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

#ifndef QUARN_TARGET_AESNI
#define QUARN_TARGET_AESNI __attribute__((target("aes,sse4.1")))
#endif
#ifndef QUARN_TARGET_VAES
#define QUARN_TARGET_VAES __attribute__((target("vaes,avx2,aes,sse4.1")))
#endif
#ifndef QUARN_TARGET_VAES512
#define QUARN_TARGET_VAES512 \
  __attribute__((target("vaes,avx512f,avx2,aes,sse4.1")))
#endif

namespace quarn::detail {

// The round keys one kernel call works with, on its stack and wiped when the
// call ends. The forward cipher uses the schedule as it is; the inverse
// cipher uses the keys of FIPS-197's equivalent inverse cipher: the schedule
// in reverse order with InvMixColumns (AESIMC) applied to rounds 1..Nr-1.
struct CipherKeys {
  QUARN_TARGET_AESNI CipherKeys(const unsigned char* roundKeys,
                                unsigned int rounds, bool inverse);

  ~CipherKeys() { secureWipe(key, sizeof key); }
  CipherKeys(const CipherKeys&) = delete;
  CipherKeys& operator=(const CipherKeys&) = delete;

  __m128i key[kAesMaxRounds + 1];
};

// A compiler barrier: the round keys are read from the wiped array `keys`
// again after this point instead of from copies kept elsewhere, which
// nothing would wipe.
inline void reloadKeys(const void* keys) {
  __asm__ volatile("" : : "r"(keys) : "memory");
}

// FIPS-197 KeyExpansion in XMM registers, AESENCLAST doing SubWord; the
// same bytes.
QUARN_TARGET_AESNI void aesniExpandKey(const unsigned char* key,
                                       unsigned int nk,
                                       unsigned char* roundKeys);

// The two modes whose every block waits for the previous one. Both sets use
// these; wider vectors cannot help a chain of single blocks.
void aesniCbcEncrypt(const unsigned char* roundKeys, unsigned int rounds,
                     unsigned char chain[16], const unsigned char* in,
                     unsigned char* out, size_t blocks);
void aesniCfbEncrypt(const unsigned char* roundKeys, unsigned int rounds,
                     unsigned char chain[16], const unsigned char* in,
                     unsigned char* out, size_t blocks);

// Runs Body::run<Nr>(args...) for the round count of the key (10, 12 or
// 14), so that the round loops have bounds known at compile time, then
// clears the vector registers, which held round keys and cipher state.
template <class Body, class... Args>
void runForRounds(unsigned int rounds, Args... args) {
  switch (rounds) {
    case kAes128Rounds:
      Body::template run<kAes128Rounds>(args...);
      break;
    case kAes192Rounds:
      Body::template run<kAes192Rounds>(args...);
      break;
    default:
      Body::template run<kAes256Rounds>(args...);
      break;
  }
  clearVectorRegisters();
}

// A block kernel and a span kernel made of a Body.
template <class Body>
void forRounds(const unsigned char* roundKeys, unsigned int rounds,
               unsigned char chain[16], const unsigned char* in,
               unsigned char* out, size_t blocks) {
  runForRounds<Body>(rounds, roundKeys, chain, in, out, blocks);
}

template <class Body>
void forRoundsOverSpans(AesSpanKeys keys, unsigned int rounds,
                        const AesSpan* spans, size_t count,
                        AesSpanFollowUp followUp, void* context) {
  runForRounds<Body>(rounds, keys, spans, count, followUp, context);
}

}  // namespace quarn::detail

#endif  // QUARN_AES_X86_H
