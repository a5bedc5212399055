// SPDX-License-Identifier: BSD-2-Clause
// One message's chunks through AES-128-GCM: the key and the base nonce the
// message's secrets hold, and the nonce of each chunk made from its index.
#ifndef QUARN_COBBLESTONE_CHUNK_CIPHER_H
#define QUARN_COBBLESTONE_CHUNK_CIPHER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cobblestone/cobblestone_format.h"
#include "cobblestone/message_keys.h"
#include "kernels/gcm/aes128_gcm.h"

namespace quarn::detail::cobblestone {

static_assert(quarn::detail::kGcmKeyBytes == kMessageKeyBytes &&
                  kGcmNonceBytes == kNonceBytes && kGcmTagBytes == kTagBytes,
              "the format's GCM sizes are the kernels'");

class ChunkCipher {
 public:
  ChunkCipher(const GcmKernels& kernels, const MessageSecrets& secrets)
      : gcm_(kernels, secrets.gcmKey()) {
    std::memcpy(baseNonce_.data(), secrets.baseNonce(), kNonceBytes);
  }

  // Chunk `chunk` of n plaintext bytes (at most kChunkBytes) to its n bytes
  // of ciphertext and its tag, n + kTagBytes at out; in and out apart.
  void seal(uint64_t chunk, const unsigned char* in, size_t n,
            unsigned char* out) const {
    SecretArray<unsigned char, kNonceBytes> nonce;
    chunkNonce(baseNonce_.data(), chunk, nonce.data());
    gcm_.seal(nonce.data(), in, n, out, out + n);
  }

  // Sealed chunk `chunk` of sealedBytes bytes (kTagBytes or more): its
  // plaintext, sealedBytes - kTagBytes bytes, into out (the same buffer as
  // `sealed` or apart) when its tag matches; else false and out all zeros.
  [[nodiscard]] bool open(uint64_t chunk, const unsigned char* sealed,
                          size_t sealedBytes, unsigned char* out) const {
    SecretArray<unsigned char, kNonceBytes> nonce;
    chunkNonce(baseNonce_.data(), chunk, nonce.data());
    const size_t n = sealedBytes - kTagBytes;
    return gcm_.open(nonce.data(), sealed, n, sealed + n, out);
  }

 private:
  Aes128Gcm gcm_;
  SecretArray<unsigned char, kNonceBytes> baseNonce_;
};

// Whether the first finalBytes bytes of a sealed chunk that failed as a
// full one open as the final chunk of the same index, finalBytes being the
// final chunk's length that the message's length gives: then the message is
// a whole one with bytes after its end (kExtended). `scratch` takes the
// plaintext, finalBytes - kTagBytes bytes (the same buffer as `sealed` or
// apart), and is wiped again.
inline bool opensAsFinalChunk(const ChunkCipher& cipher, uint64_t chunk,
                              const unsigned char* sealed, size_t finalBytes,
                              unsigned char* scratch) {
  const bool opened = cipher.open(chunk, sealed, finalBytes, scratch);
  secureWipe(scratch, finalBytes - kTagBytes);
  return opened;
}

}  // namespace quarn::detail::cobblestone

#endif  // QUARN_COBBLESTONE_CHUNK_CIPHER_H
