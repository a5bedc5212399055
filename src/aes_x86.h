// Pieces shared by the AES-NI and the VAES kernel sets.
//
// The library is built for baseline x86-64, so every function that uses the
// AES instructions carries its own target attribute and runs only after
// cpuFeatures() has confirmed the CPU offers them.
#ifndef QUARN_AES_X86_H
#define QUARN_AES_X86_H

#include <immintrin.h>

#include <cstddef>

#include "aes_internal.h"
#include "aes_kernels.h"

#define QUARN_TARGET_AESNI __attribute__((target("aes,sse4.1")))
#ifndef QUARN_TARGET_VAES
#define QUARN_TARGET_VAES __attribute__((target("vaes,avx2,aes,sse4.1")))
#endif

namespace quarn::detail {

// The kernels whose blocks do not depend on each other's output, and which
// of them run the inverse cipher (AESDEC) or carry a chaining value.
enum class IndependentMode { EcbEncrypt, EcbDecrypt, CbcDecrypt, CfbDecrypt };

constexpr bool usesInverseCipher(IndependentMode m) {
  return m == IndependentMode::EcbDecrypt || m == IndependentMode::CbcDecrypt;
}

constexpr bool carriesChain(IndependentMode m) {
  return m == IndependentMode::CbcDecrypt || m == IndependentMode::CfbDecrypt;
}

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

  __m128i key[15];
};

// Makes the compiler read round keys from the wiped array `keys` again after
// this point. Without it, a kernel that runs short of registers copies the
// keys into stack slots of the compiler's own, which nothing wipes.
inline void reloadKeys(const void* keys) {
  __asm__ volatile("" : : "r"(keys) : "memory");
}

// FIPS-197 KeyExpansion with AESKEYGENASSIST doing SubWord; the same bytes.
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

// Runs Body::run<Nr> for the round count of the key (10, 12 or 14), so that
// the round loops unroll and the round keys can stay in registers.
template <class Body>
void forRounds(const unsigned char* roundKeys, unsigned int rounds,
               unsigned char chain[16], const unsigned char* in,
               unsigned char* out, size_t blocks) {
  switch (rounds) {
    case 10:
      return Body::template run<10>(roundKeys, chain, in, out, blocks);
    case 12:
      return Body::template run<12>(roundKeys, chain, in, out, blocks);
    default:
      return Body::template run<14>(roundKeys, chain, in, out, blocks);
  }
}

}  // namespace quarn::detail

#endif  // QUARN_AES_X86_H
