// SPDX-License-Identifier: BSD-2-Clause
// Sealing a message: in one call, or in pieces of any size (`Sealer`), the
// same bytes either way for the same salt.
#ifndef QUARN_COBBLESTONE_SEALER_H
#define QUARN_COBBLESTONE_SEALER_H

#include <cstddef>
#include <cstdint>

#include "cobblestone/chunk_cipher.h"
#include "cobblestone/cobblestone_format.h"
#include "cobblestone/message_keys.h"
#include "kernels/gcm/gcm_kernels.h"
#include "platform/secret_memory.h"

namespace quarn::detail::cobblestone {

// A message sealed as its plaintext arrives. Full chunks are sealed as soon
// as they are complete, straight from the caller's input where they lie
// whole in it; only the bytes of an unfinished chunk wait here (one chunk
// of memory, whatever the message's length). The header goes out with the
// first call's output.
class Sealer {
 public:
  // Under the 16-byte input key, the salt (drawSalt's for every message)
  // and the context (contextBytes may be 0, context then null).
  Sealer(const GcmKernels& kernels,
         const unsigned char inputKey[kInputKeyBytes],
         const unsigned char salt[kSaltBytes], const unsigned char* context,
         size_t contextBytes);

  // The most bytes update(in, n, ...) writes now.
  uint64_t updateOutputBound(uint64_t n) const;
  // Takes n plaintext bytes and writes the header (first time) and every
  // chunk they complete to out (apart from in), their count to `written`.
  // kTooLong, with nothing taken or written, when the message would pass
  // kMaxPayloadBytes.
  Result update(const unsigned char* in, uint64_t n, unsigned char* out,
                uint64_t& written);

  // The bytes finish() writes: the header if not yet out, the final chunk.
  uint64_t finishOutputBound() const;
  // Seals the waiting bytes as the final chunk. The sealer is then done.
  void finish(unsigned char* out, uint64_t& written);

 private:
  Sealer(const GcmKernels& kernels, const unsigned char salt[kSaltBytes],
         const MessageSecrets& secrets);
  uint64_t writeHeaderOnce(unsigned char* out);
  void take(const unsigned char* in, uint64_t n, unsigned char* out,
            uint64_t& written);

  ChunkCipher cipher_;
  unsigned char header_[kHeaderBytes];
  bool headerWritten_ = false;
  uint64_t payloadBytes_ = 0;  // taken so far
  uint64_t nextChunk_ = 0;
  size_t waitingBytes_ = 0;
  SecretArray<unsigned char, kChunkBytes> waiting_;
};

// Seals n bytes at `in` into sealedBytes(n) bytes at out (apart from in)
// with a fresh salt: kOk, kTooLong (n above kMaxPayloadBytes) or
// kNoRandomness, with nothing written on failure.
Result sealMessage(const GcmKernels& kernels,
                   const unsigned char inputKey[kInputKeyBytes],
                   const unsigned char* context, size_t contextBytes,
                   const unsigned char* in, uint64_t n, unsigned char* out);

// The same with the salt given: for tests and known answers, never for two
// messages under one key.
Result sealMessageWithSalt(const GcmKernels& kernels,
                           const unsigned char inputKey[kInputKeyBytes],
                           const unsigned char salt[kSaltBytes],
                           const unsigned char* context, size_t contextBytes,
                           const unsigned char* in, uint64_t n,
                           unsigned char* out);

}  // namespace quarn::detail::cobblestone

#endif  // QUARN_COBBLESTONE_SEALER_H
