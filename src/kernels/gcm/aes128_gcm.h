// SPDX-License-Identifier: BSD-2-Clause
// One AES-128-GCM key: made once from 16 key bytes on a kernel set, then
// sealing and opening messages (chunks) of up to kGcmMaxMessageBytes under
// 12-byte nonces, with no additional data and 16-byte tags. Its schedule and
// hash subkey powers are wiped when it is destroyed. gcm_kernels.h says what
// sealing and opening do, and what a failed open leaves.
#ifndef QUARN_AES128_GCM_H
#define QUARN_AES128_GCM_H

#include <cstddef>

#include "kernels/gcm/gcm_kernels.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

class Aes128Gcm {
 public:
  // The key's state on `kernels` (the selection's choice is
  // activeGcmKernels(), dispatch/active_kernels.h).
  Aes128Gcm(const GcmKernels& kernels, const unsigned char key[kGcmKeyBytes])
      : kernels_(kernels) {
    state_.aes = kernels.aes;
    kernels_.setUp(state_, key);
  }
  ~Aes128Gcm() { secureWipe(&state_, sizeof state_); }
  Aes128Gcm(const Aes128Gcm&) = delete;
  Aes128Gcm& operator=(const Aes128Gcm&) = delete;

  // `length` bytes of plaintext at `in` to as many of ciphertext at `out`
  // (the same buffer or apart), and the tag.
  void seal(const unsigned char nonce[kGcmNonceBytes], const unsigned char* in,
            size_t length, unsigned char* out,
            unsigned char tag[kGcmTagBytes]) const {
    kernels_.seal(state_, nonce, in, length, out, tag);
  }

  // The plaintext of `length` bytes of ciphertext at `in` into `out` (the
  // same buffer or apart) when `tag` is theirs; otherwise false, with `out`
  // all zeros.
  [[nodiscard]] bool open(const unsigned char nonce[kGcmNonceBytes],
                          const unsigned char* in, size_t length,
                          const unsigned char tag[kGcmTagBytes],
                          unsigned char* out) const {
    return kernels_.open(state_, nonce, in, length, tag, out);
  }

  const char* kernelName() const { return kernels_.name; }

 private:
  GcmKernels kernels_;
  GcmKeyState state_;
};

}  // namespace quarn::detail

#endif  // QUARN_AES128_GCM_H
