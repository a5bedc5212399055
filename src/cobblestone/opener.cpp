// SPDX-License-Identifier: BSD-2-Clause
#include "cobblestone/opener.h"

#include <algorithm>
#include <cstring>

#include "cobblestone/message_keys.h"

namespace quarn::detail::cobblestone {
namespace {

// What finish() and the one-call open say of a message whose commitment
// matched, once its length is known and before its final chunk is opened:
// what the length says, else the verdict on a full chunk that failed.
Result verdictAfterCommitment(uint64_t sealedLength,
                              const ChunkCipher* failedCipher,
                              uint64_t failedChunk,
                              const unsigned char* failedSealed,
                              unsigned char* scratch) {
  const LengthVerdict verdict = verdictForLength(sealedLength);
  if (verdict.result != Result::kOk || !failedCipher) return verdict.result;
  // The kOk verdict has ruled out remainders below 16, so taking the tag's length off finalBytes
  // can't wrap. Example: a 100-byte payload seals to 172 bytes; with 16,400 more behind it the
  // length is 16,572, and (16,572 - 56) % 16,400 gives 116, the true final chunk's 100 + 16 bytes.
  const size_t finalBytes =
      static_cast<size_t>((sealedLength - kHeaderBytes) % kSealedChunkBytes);
  return opensAsFinalChunk(*failedCipher, failedChunk, failedSealed, finalBytes,
                           scratch)
             ? Result::kExtended
             : Result::kMismatch;
}

}  // namespace

Opener::Opener(const GcmKernels& kernels,
               const unsigned char inputKey[kInputKeyBytes],
               const unsigned char* context, size_t contextBytes)
    : kernels_(kernels), context_(context, context + contextBytes) {
  std::memcpy(inputKey_.data(), inputKey, kInputKeyBytes);
}

// The vector frees its memory without clearing it, so the context is wiped by hand; the
// SecretArray members see to themselves.
Opener::~Opener() { secureWipe(context_.data(), context_.size()); }

uint64_t Opener::updateOutputBound(uint64_t n) const {
  if (refusal_ != Result::kOk) return 0;
  const uint64_t headerMissing = cipher_ ? 0 : kHeaderBytes - headerBytes_;
  // Header bytes still due yield no plaintext. On a new opener, n = 16,456 leaves 16,400 chunk
  // bytes, so the bound is 16,384; one byte less gives 0.
  const uint64_t chunkBytes =
      windowBytes_ + (n > headerMissing ? n - headerMissing : 0);
  return chunkBytes / kSealedChunkBytes * kChunkBytes;
}

// Moves the caller's in and n past what it takes, so update() goes on with the chunk bytes that
// follow the header in the same piece.
void Opener::takeHeader(const unsigned char*& in, uint64_t& n) {
  const size_t taken =
      static_cast<size_t>(std::min<uint64_t>(n, kHeaderBytes - headerBytes_));
  std::memcpy(header_ + headerBytes_, in, taken);
  headerBytes_ += taken;
  in += taken;
  n -= taken;
  if (headerBytes_ < kHeaderBytes) return;

  const MessageSecrets secrets(inputKey_.data(), header_, context_.data(),
                               context_.size());
  // The secrets are derived once per message, so the input key has no further use, whether or not
  // the commitment matches.
  secureWipe(inputKey_.data(), inputKey_.size());
  if (!secrets.commitmentMatches(header_ + kSaltBytes)) {
    refusal_ = Result::kMismatch;
    return;
  }
  // From here on a set cipher_ means that the header is complete and its commitment matched; the
  // other methods test it for that.
  cipher_.emplace(kernels_, secrets);
}

void Opener::openFullChunk(const unsigned char* sealed, unsigned char* out,
                           uint64_t& written) {
  // Full chunk 2^38 - 1 would put the final chunk past the limit.
  if (nextChunk_ == kMaxChunks - 1) {
    refusal_ = Result::kTooLong;
    return;
  }
  if (!cipher_->open(nextChunk_, sealed, kSealedChunkBytes, out + written)) {
    refusal_ = Result::kMismatch;
    chunkFailed_ = true;
    // Kept for finish(), which may find it the final chunk of a message
    // with bytes after its end.
    if (sealed != window_.data())
      std::memcpy(window_.data(), sealed, kSealedChunkBytes);
    windowBytes_ = kSealedChunkBytes;
    return;
  }
  ++nextChunk_;
  written += kChunkBytes;
}

Result Opener::update(const unsigned char* in, uint64_t n, unsigned char* out,
                      uint64_t& written) {
  written = 0;
  totalBytes_ += n;
  if (refusal_ != Result::kOk || n == 0) return refusal_;
  if (!cipher_) {
    takeHeader(in, n);
    // No cipher yet means either an incomplete header, with refusal_ still kOk, or a commitment
    // that didn't match; refusal_ tells the two apart.
    if (!cipher_) return refusal_;
  }

  // Bytes left from earlier calls come before this input, so their chunk must be completed and
  // opened first to keep the chunks in order.
  if (windowBytes_ > 0) {
    const size_t taken = static_cast<size_t>(
        std::min<uint64_t>(n, kSealedChunkBytes - windowBytes_));
    std::memcpy(window_.data() + windowBytes_, in, taken);
    windowBytes_ += taken;
    in += taken;
    n -= taken;
    // A window still short has taken all of n, so no input is left over.
    if (windowBytes_ < kSealedChunkBytes) return Result::kOk;
    openFullChunk(window_.data(), out, written);
    if (refusal_ != Result::kOk) return refusal_;
    windowBytes_ = 0;
  }
  for (; n >= kSealedChunkBytes;
       in += kSealedChunkBytes, n -= kSealedChunkBytes) {
    openFullChunk(in, out, written);
    if (refusal_ != Result::kOk) return refusal_;
  }
  if (n > 0) std::memcpy(window_.data(), in, static_cast<size_t>(n));
  // The loop leaves n below 16,400, so the rest fits the window, and an n of 0 marks it empty.
  windowBytes_ = static_cast<size_t>(n);
  return Result::kOk;
}

uint64_t Opener::finishOutputBound() const {
  // With fewer than 16 bytes waiting there is no whole tag, and the subtraction below would wrap.
  if (refusal_ != Result::kOk || windowBytes_ < kTagBytes) return 0;
  return windowBytes_ - kTagBytes;
}

Result Opener::finish(unsigned char* out, uint64_t& written) {
  written = 0;
  if (totalBytes_ < kHeaderBytes) return Result::kInvalidLength;
  // A mismatch without chunkFailed_ is the commitment's, which outranks whatever the length says.
  // cipher_ was never set in that case, so the code below must not be reached.
  if (refusal_ == Result::kMismatch && !chunkFailed_) return refusal_;
  if (refusal_ == Result::kTooLong) return refusal_;
  // At least 56 bytes without a commitment refusal means cipher_ is set. The window is both the
  // sealed input and the scratch, so the kept chunk is overwritten by this trial.
  const Result verdict =
      verdictAfterCommitment(totalBytes_, chunkFailed_ ? &*cipher_ : nullptr,
                             nextChunk_, window_.data(), window_.data());
  if (verdict != Result::kOk || chunkFailed_) return verdict;

  // Every full chunk is out; what waits is the final chunk, as long as the
  // length says (16 to 16,399 bytes).
  if (!cipher_->open(nextChunk_, window_.data(), windowBytes_, out))
    return Result::kMismatch;
  written = windowBytes_ - kTagBytes;
  secureWipe(window_.data(), windowBytes_);
  windowBytes_ = 0;
  return Result::kOk;
}

Result openMessage(const GcmKernels& kernels,
                   const unsigned char inputKey[kInputKeyBytes],
                   const unsigned char* context, size_t contextBytes,
                   const unsigned char* in, uint64_t n, unsigned char* out,
                   uint64_t& opened) {
  opened = 0;
  if (n < kHeaderBytes) return Result::kInvalidLength;
  const MessageSecrets secrets(inputKey, in, context, contextBytes);
  if (!secrets.commitmentMatches(in + kSaltBytes)) return Result::kMismatch;
  const LengthVerdict length = verdictForLength(n);
  if (length.result != Result::kOk) return length.result;

  const ChunkCipher cipher(kernels, secrets);
  const uint64_t chunks = chunkCount(length.payloadBytes);
  for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
    const uint64_t from = chunk * kChunkBytes;
    const bool final = chunk == chunks - 1;
    // The length verdict guarantees a final chunk of 16 to 16,399 bytes. Example: a 20,000-byte
    // payload has n = 20,088 and two chunks; the last is 20,088 - 16,456 = 3,632 bytes, which is
    // 3,616 of plaintext and the tag.
    const size_t sealedBytes =
        final ? static_cast<size_t>(n - chunkOffset(chunk)) : kSealedChunkBytes;
    const unsigned char* sealed = in + chunkOffset(chunk);
    if (cipher.open(chunk, sealed, sealedBytes, out + from)) continue;
    // The chunk's share of out is its scratch: the failed open left it zero.
    const Result verdict =
        final ? Result::kMismatch
              : verdictAfterCommitment(n, &cipher, chunk, sealed, out + from);
    // Earlier chunks were already written to out, so their plaintext, the first `from` bytes, is
    // cleared before the refusal is returned.
    secureWipe(out, from);
    return verdict;
  }
  opened = length.payloadBytes;
  return Result::kOk;
}

}  // namespace quarn::detail::cobblestone
