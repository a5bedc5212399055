// SPDX-License-Identifier: BSD-2-Clause
#include "cobblestone/range_open.h"

#include <algorithm>
#include <cstring>

#include "cobblestone/chunk_cipher.h"
#include "cobblestone/message_keys.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

namespace quarn::detail::cobblestone {
namespace {

bool readMemory(void* context, uint64_t offset, unsigned char* buffer,
                size_t n) {
  std::memcpy(buffer, static_cast<const unsigned char*>(context) + offset, n);
  return true;
}

// One range open: the message's cipher, its layout, the caller's range and
// the chunk of scratch the sealed chunks are read into and opened in.
class RangeOpen {
 public:
  RangeOpen(const ChunkCipher& cipher, const SealedSource& source,
            uint64_t payloadBytes, uint64_t from, uint64_t length,
            unsigned char* out)
      : cipher_(cipher),
        source_(source),
        finalChunk_(payloadBytes / kChunkBytes),
        from_(from),
        length_(length),
        out_(out),
        scratch_(kSealedChunkBytes) {}

  // Opens chunk `chunk` and copies its share of the range to out.
  Result openChunk(uint64_t chunk) {
    const uint64_t offset = chunkOffset(chunk);
    const bool final = chunk == finalChunk_;
    const size_t sealedBytes =
        final ? static_cast<size_t>(source_.length - offset)
              : kSealedChunkBytes;
    if (!source_.readAt(source_.context, offset, scratch_.data(), sealedBytes))
      return Result::kReadFailed;
    if (!cipher_.open(chunk, scratch_.data(), sealedBytes, scratch_.data()))
      return final ? Result::kMismatch : refusalOfFullChunk(chunk);

    // The bytes of [from, from + length) that lie in this chunk.
    const uint64_t chunkStart = chunk * kChunkBytes;
    const uint64_t start = std::max(from_, chunkStart);
    const uint64_t end =
        std::min(from_ + length_, chunkStart + sealedBytes - kTagBytes);
    if (start < end)
      std::memcpy(out_ + (start - from_),
                  scratch_.data() + (start - chunkStart),
                  static_cast<size_t>(end - start));
    return Result::kOk;
  }

 private:
  // A full chunk that failed: the final chunk of a message with bytes after
  // its end if its head opens as that, else a mismatch.
  Result refusalOfFullChunk(uint64_t chunk) {
    const size_t finalBytes = static_cast<size_t>(
        (source_.length - kHeaderBytes) % kSealedChunkBytes);
    if (!source_.readAt(source_.context, chunkOffset(chunk), scratch_.data(),
                        finalBytes))
      return Result::kReadFailed;
    return opensAsFinalChunk(cipher_, chunk, scratch_.data(), finalBytes,
                             scratch_.data())
               ? Result::kExtended
               : Result::kMismatch;
  }

  const ChunkCipher& cipher_;
  const SealedSource& source_;
  const uint64_t finalChunk_;
  const uint64_t from_;
  const uint64_t length_;  // within the payload
  unsigned char* const out_;
  SecretBuffer scratch_;
};

Result openCoveringChunks(const ChunkCipher& cipher, const SealedSource& source,
                          uint64_t payloadBytes, uint64_t from, uint64_t count,
                          unsigned char* out, uint64_t& opened) {
  const uint64_t length =
      from < payloadBytes ? std::min(count, payloadBytes - from) : 0;
  RangeOpen range(cipher, source, payloadBytes, from, length, out);
  const uint64_t finalChunk = payloadBytes / kChunkBytes;
  const uint64_t finalStart = finalChunk * kChunkBytes;
  // Whether from + count > finalStart, without the sum.
  const bool reachesFinal = from > finalStart || count > finalStart - from;
  if (reachesFinal) {
    const Result result = range.openChunk(finalChunk);
    if (result != Result::kOk) return result;
  }
  if (length > 0) {
    const uint64_t last = (from + length - 1) / kChunkBytes;
    for (uint64_t chunk = from / kChunkBytes; chunk <= last; ++chunk) {
      if (chunk == finalChunk) break;  // opened first
      const Result result = range.openChunk(chunk);
      if (result != Result::kOk) {
        secureWipe(out, length);
        return result;
      }
    }
  }
  opened = length;
  return Result::kOk;
}

}  // namespace

SealedSource memorySource(const unsigned char* sealed, uint64_t length) {
  return {length, readMemory,
          const_cast<void*>(static_cast<const void*>(sealed))};
}

Result openRange(const GcmKernels& kernels,
                 const unsigned char inputKey[kInputKeyBytes],
                 const unsigned char* context, size_t contextBytes,
                 const SealedSource& source, uint64_t from, uint64_t count,
                 unsigned char* out, uint64_t& opened) {
  opened = 0;
  if (source.length < kHeaderBytes) return Result::kInvalidLength;
  unsigned char header[kHeaderBytes];
  if (!source.readAt(source.context, 0, header, kHeaderBytes))
    return Result::kReadFailed;
  const MessageSecrets secrets(inputKey, header, context, contextBytes);
  if (!secrets.commitmentMatches(header + kSaltBytes)) return Result::kMismatch;
  const LengthVerdict verdict = verdictForLength(source.length);
  if (verdict.result != Result::kOk) return verdict.result;

  const ChunkCipher cipher(kernels, secrets);
  const Result result = openCoveringChunks(cipher, source, verdict.payloadBytes,
                                           from, count, out, opened);
  // The copies of the range's plaintext out of the scratch chunk pass
  // through the registers.
  clearScratchRegisters();
  return result;
}

}  // namespace quarn::detail::cobblestone
