// SPDX-License-Identifier: BSD-2-Clause
// What one message is sealed and opened under: its salt, drawn from the
// system for each seal, and the secrets derived from the input key, the
// salt and the context (HKDF-Expand with HMAC-SHA-512; the 60 bytes are the
// GCM key, the base nonce and the commitment).
#ifndef QUARN_COBBLESTONE_MESSAGE_KEYS_H
#define QUARN_COBBLESTONE_MESSAGE_KEYS_H

#include <cstddef>
#include <cstdint>

#include "cobblestone/cobblestone_format.h"
#include "platform/secret_memory.h"

namespace quarn::detail::cobblestone {

// The derived bytes of one message, wiped with the object.
class MessageSecrets {
 public:
  // HKDF-Expand(PRK = input key, info, 60) with info the ASCII
  // "c2sp.org/chunked-encryption@v1+", "AEAD_AES_128_GCM", a zero byte, the
  // salt and the context (contextBytes may be 0, context then null).
  MessageSecrets(const unsigned char inputKey[kInputKeyBytes],
                 const unsigned char salt[kSaltBytes],
                 const unsigned char* context, size_t contextBytes);

  const unsigned char* gcmKey() const { return bytes_.data(); }
  const unsigned char* baseNonce() const {
    return bytes_.data() + kMessageKeyBytes;
  }
  const unsigned char* commitment() const {
    return bytes_.data() + kMessageKeyBytes + kNonceBytes;
  }

  // Whether `given` is this message's commitment, compared in constant
  // time: every byte is read whatever the others hold.
  bool commitmentMatches(const unsigned char given[kCommitmentBytes]) const;

 private:
  SecretArray<unsigned char, kDerivedBytes> bytes_;
};

// The nonce of chunk `chunk`: the base nonce XOR the index as a 12-byte
// big-endian number.
void chunkNonce(const unsigned char baseNonce[kNonceBytes], uint64_t chunk,
                unsigned char nonce[kNonceBytes]);

// A fresh salt from getrandom (waiting for the pool at boot, retried when a
// signal cuts it short): kOk, or kNoRandomness when the system gives none.
Result drawSalt(unsigned char salt[kSaltBytes]);

}  // namespace quarn::detail::cobblestone

#endif  // QUARN_COBBLESTONE_MESSAGE_KEYS_H
