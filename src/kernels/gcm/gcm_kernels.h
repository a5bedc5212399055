// SPDX-License-Identifier: BSD-2-Clause
// AES-128-GCM kernel sets (NIST SP 800-38D) for 96-bit nonces and no
// additional data: what a chunk of an authenticated container needs.
//
// A set makes a key's state once (`setUp`: the AES-128 schedule, and the
// hash subkey H = E(K, 0^128) with its powers in the set's own layout), then
// seals and opens any number of messages under it. Sealing writes the
// ciphertext and the 16-byte tag. Opening decrypts while it hashes the
// ciphertext, one pass over the bytes, and then compares the tag in
// constant time; when the tag does not match it wipes the whole output, so
// no plaintext of a forged message is ever left for the caller (a second
// pass that decrypted only after the check would read every byte twice).
//
// `in` and `out` may be the same buffer; any other overlap is not allowed.
// A message is at most kGcmMaxMessageBytes long: the 32-bit block counter
// must not wrap.
#ifndef QUARN_GCM_KERNELS_H
#define QUARN_GCM_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"

namespace quarn::detail {

constexpr size_t kGcmKeyBytes = 16;
constexpr size_t kGcmNonceBytes = 12;
constexpr size_t kGcmTagBytes = 16;
constexpr size_t kGcmBlockBytes = kAesBlockBytes;
// 2^32 - 2 blocks: counters 2 .. 2^32 - 1 after the nonce's J0 = 1.
constexpr uint64_t kGcmMaxMessageBytes = ((uint64_t{1} << 32) - 2) * 16;
// Room for the hash subkey's powers and whatever a set derives from them.
constexpr size_t kGcmHashKeyBytes = 1024;

// A key as a set made it. `aes` is the AES set whose block kernels the
// portable set runs its counter mode on (the hardware sets have their own).
struct GcmKeyState {
  alignas(64) unsigned char roundKeys[aesScheduleBytes(kAes128Rounds)];
  alignas(64) unsigned char hashKey[kGcmHashKeyBytes];
  const AesKernels* aes;
};

struct GcmKernels {
  const char* name;
  // The AES set the portable set's counter mode and key expansion run on;
  // the hardware sets leave it null.
  const AesKernels* aes;
  // Fills `state` from the 16 key bytes (state.aes is already set).
  void (*setUp)(GcmKeyState& state, const unsigned char key[kGcmKeyBytes]);
  void (*seal)(const GcmKeyState& state,
               const unsigned char nonce[kGcmNonceBytes],
               const unsigned char* in, size_t length, unsigned char* out,
               unsigned char tag[kGcmTagBytes]);
  // True when `tag` is the message's; false leaves `out` all zeros.
  bool (*open)(const GcmKeyState& state,
               const unsigned char nonce[kGcmNonceBytes],
               const unsigned char* in, size_t length,
               const unsigned char tag[kGcmTagBytes], unsigned char* out);
};

// Constant-time GHASH in 64-bit integer arithmetic, counter mode through
// `aes`'s ECB kernel and key expansion; runs anywhere `aes` runs.
GcmKernels portableGcmKernels(const AesKernels& aes);
// AES-NI with PCLMULQDQ on XMM; nullptr when the CPU lacks them.
const GcmKernels* aesniGcmKernels();
// VAES with VPCLMULQDQ on YMM; nullptr when the CPU lacks them.
const GcmKernels* vaesGcmKernels();
// VAES with VPCLMULQDQ on ZMM (AVX-512); nullptr when the CPU lacks them.
const GcmKernels* vaes512GcmKernels();

}  // namespace quarn::detail

#endif  // QUARN_GCM_KERNELS_H
