// SPDX-License-Identifier: BSD-2-Clause
// Opening a message: in one call, or in pieces of any size (`Opener`),
// which releases each chunk's plaintext only once the chunk's tag has
// matched.
#ifndef QUARN_COBBLESTONE_OPENER_H
#define QUARN_COBBLESTONE_OPENER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "cobblestone/chunk_cipher.h"
#include "cobblestone/cobblestone_format.h"
#include "kernels/gcm/gcm_kernels.h"
#include "platform/secret_memory.h"

namespace quarn::detail::cobblestone {

// A message opened as it arrives, with one sealed chunk of memory. The
// commitment is checked once the header is in, before any chunk. A sealed
// chunk of 16,400 bytes is a full one (the final chunk is shorter), so it is
// opened and released as soon as it is complete, straight from the
// caller's input where it lies whole in it; the final chunk is known only
// at finish(), when the message's length is.
//
// The first refusal stands: update() reports kMismatch (the commitment, or
// a full chunk's tag) or kTooLong at once and releases nothing more, but
// still counts what it is given, so that finish() can give the verdict the
// one-call open gives on the same bytes: kInvalidLength (under 56 bytes),
// kMismatch for the commitment, then what the length says (kTooLong,
// kTruncated, kInvalidLength), then the chunks' verdict (kMismatch, or
// kExtended when the chunk that failed opens as the final one).
class Opener {
 public:
  // Under the 16-byte input key and the context (copied; contextBytes may
  // be 0, context then null).
  Opener(const GcmKernels& kernels,
         const unsigned char inputKey[kInputKeyBytes],
         const unsigned char* context, size_t contextBytes);
  ~Opener();
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  // The most bytes update(in, n, ...) writes now.
  uint64_t updateOutputBound(uint64_t n) const;
  // Takes n sealed bytes and writes the plaintext of every chunk they
  // complete to out (apart from in), its length to `written`: kOk, or the
  // refusal (kMismatch or kTooLong), `written` then counting the chunks
  // before the one refused, so that what is released never depends on how
  // the input was split.
  Result update(const unsigned char* in, uint64_t n, unsigned char* out,
                uint64_t& written);

  // The most bytes finish() writes: the final chunk's plaintext.
  uint64_t finishOutputBound() const;
  // Ends the message: opens the waiting bytes as the final chunk and gives
  // the verdict (kOk, with the final chunk's plaintext written). The opener
  // is then done.
  Result finish(unsigned char* out, uint64_t& written);

 private:
  void takeHeader(const unsigned char*& in, uint64_t& n);
  void openFullChunk(const unsigned char* sealed, unsigned char* out,
                     uint64_t& written);

  const GcmKernels& kernels_;
  SecretArray<unsigned char, kInputKeyBytes> inputKey_;  // until the header
  std::vector<unsigned char> context_;
  unsigned char header_[kHeaderBytes];
  size_t headerBytes_ = 0;
  std::optional<ChunkCipher> cipher_;  // once the commitment matched
  Result refusal_ = Result::kOk;
  bool chunkFailed_ = false;  // the refusal is a full chunk's, kept in window_
  uint64_t totalBytes_ = 0;   // every byte given, the header's too
  uint64_t nextChunk_ = 0;
  size_t windowBytes_ = 0;
  SecretArray<unsigned char, kSealedChunkBytes> window_;
};

// Opens the n sealed bytes at `in` into out (apart from in), which holds
// verdictForLength(n).payloadBytes bytes, and stores the payload's length in
// `opened`. The verdict and its order are the Opener's; on any refusal out
// holds no plaintext (what was written is wiped) and `opened` is 0.
Result openMessage(const GcmKernels& kernels,
                   const unsigned char inputKey[kInputKeyBytes],
                   const unsigned char* context, size_t contextBytes,
                   const unsigned char* in, uint64_t n, unsigned char* out,
                   uint64_t& opened);

}  // namespace quarn::detail::cobblestone

#endif  // QUARN_COBBLESTONE_OPENER_H
