// SPDX-License-Identifier: BSD-2-Clause
#include "cobblestone/sealer.h"

#include <algorithm>
#include <cstring>

#include "cobblestone/message_keys.h"
#include "platform/scratch_registers.h"

namespace quarn::detail::cobblestone {
namespace {

// salt || commitment.
void writeHeader(const unsigned char salt[kSaltBytes],
                 const MessageSecrets& secrets, unsigned char* out) {
  std::memcpy(out, salt, kSaltBytes);
  // The commitment follows the salt directly, which is where openRange looks for it (header +
  // kSaltBytes) before it opens any chunk.
  std::memcpy(out + kSaltBytes, secrets.commitment(), kCommitmentBytes);
}

}  // namespace

// The secrets are derived once, as a temporary handed to the private constructor, so the cipher
// and the header's commitment come from the same derivation.
Sealer::Sealer(const GcmKernels& kernels,
               const unsigned char inputKey[kInputKeyBytes],
               const unsigned char salt[kSaltBytes],
               const unsigned char* context, size_t contextBytes)
    : Sealer(kernels, salt,
             MessageSecrets(inputKey, salt, context, contextBytes)) {}

Sealer::Sealer(const GcmKernels& kernels, const unsigned char salt[kSaltBytes],
               const MessageSecrets& secrets)
    : cipher_(kernels, secrets) {
  // Built now because the secrets are not kept as a member; the bytes wait in header_ until the
  // first successful update() or finish().
  writeHeader(salt, secrets, header_);
}

// Returns the bytes it wrote, so update() and finish() can use the result as the offset where
// their chunks start. A message finished without any update() still gets its header this way.
uint64_t Sealer::writeHeaderOnce(unsigned char* out) {
  if (headerWritten_) return 0;
  std::memcpy(out, header_, kHeaderBytes);
  headerWritten_ = true;
  return kHeaderBytes;
}

uint64_t Sealer::updateOutputBound(uint64_t n) const {
  // With 10,000 bytes waiting and n = 30,000, 40,000 / 16,384 gives 2 completed chunks; the other
  // 7,232 bytes would wait and add nothing to the output.
  const uint64_t chunks = (waitingBytes_ + n) / kChunkBytes;
  return (headerWritten_ ? 0 : kHeaderBytes) + chunks * kSealedChunkBytes;
}

Result Sealer::update(const unsigned char* in, uint64_t n, unsigned char* out,
                      uint64_t& written) {
  written = 0;
  // Subtracting keeps the test from overflowing for a huge n. payloadBytes_ grows only after
  // passing it, so the difference cannot wrap.
  if (n > kMaxPayloadBytes - payloadBytes_) return Result::kTooLong;
  written = writeHeaderOnce(out);
  if (n == 0) return Result::kOk;  // in may be null then
  payloadBytes_ += n;
  take(in, n, out, written);
  // The copies of plaintext into the waiting chunk pass through the
  // registers (the C library's memcpy uses YMM16 and up where there is
  // AVX-512, which nothing else clears).
  clearScratchRegisters();
  return Result::kOk;
}

// Appends at out + written, which update() has already moved past the header. Between calls
// waitingBytes_ stays below kChunkBytes, so there is room for at least one more byte.
void Sealer::take(const unsigned char* in, uint64_t n, unsigned char* out,
                  uint64_t& written) {
  // A chunk begun in an earlier call is completed from this one.
  if (waitingBytes_ > 0) {
    // With 10,000 bytes waiting and n = 30,000, 6,384 complete the chunk; of the 23,616 left, one
    // full chunk is sealed from the input and 7,232 wait.
    const size_t taken =
        static_cast<size_t>(std::min<uint64_t>(n, kChunkBytes - waitingBytes_));
    std::memcpy(waiting_.data() + waitingBytes_, in, taken);
    waitingBytes_ += taken;
    in += taken;
    n -= taken;
    // The input is used up here. Going on would set waitingBytes_ to the remaining n, 0, and lose
    // the bytes gathered so far.
    if (waitingBytes_ < kChunkBytes) return;
    cipher_.seal(nextChunk_++, waiting_.data(), kChunkBytes, out + written);
    written += kSealedChunkBytes;
    waitingBytes_ = 0;
  }
  // A full chunk is never the final one, so it is sealed at once.
  for (; n >= kChunkBytes; in += kChunkBytes, n -= kChunkBytes) {
    cipher_.seal(nextChunk_++, in, kChunkBytes, out + written);
    written += kSealedChunkBytes;
  }
  if (n > 0) std::memcpy(waiting_.data(), in, static_cast<size_t>(n));
  waitingBytes_ = static_cast<size_t>(n);
}

uint64_t Sealer::finishOutputBound() const {
  return (headerWritten_ ? 0 : kHeaderBytes) + waitingBytes_ + kTagBytes;
}

// The final chunk is always shorter than a full one and may be empty: a 16,384-byte payload
// becomes one full chunk and then a final chunk of no plaintext.
void Sealer::finish(unsigned char* out, uint64_t& written) {
  written = writeHeaderOnce(out);
  cipher_.seal(nextChunk_++, waiting_.data(), waitingBytes_, out + written);
  written += waitingBytes_ + kTagBytes;
  // The wipe and the count above both need waitingBytes_, so it is reset last.
  secureWipe(waiting_.data(), waitingBytes_);
  waitingBytes_ = 0;
}

Result sealMessageWithSalt(const GcmKernels& kernels,
                           const unsigned char inputKey[kInputKeyBytes],
                           const unsigned char salt[kSaltBytes],
                           const unsigned char* context, size_t contextBytes,
                           const unsigned char* in, uint64_t n,
                           unsigned char* out) {
  if (n > kMaxPayloadBytes) return Result::kTooLong;
  const MessageSecrets secrets(inputKey, salt, context, contextBytes);
  const ChunkCipher cipher(kernels, secrets);
  writeHeader(salt, secrets, out);
  // Every chunk straight from the input, the final one (n mod 16 KiB bytes,
  // perhaps none) included.
  const uint64_t chunks = chunkCount(n);
  for (uint64_t chunk = 0; chunk < chunks; ++chunk) {
    const uint64_t from = chunk * kChunkBytes;
    // For n = 40,000 the third chunk starts at 32,768 and takes the remaining 7,232 bytes.
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(kChunkBytes, n - from));
    // The chunk index passed to the cipher counts from 0 as nextChunk_ does in Sealer, which the
    // two ways need to produce the same bytes.
    cipher.seal(chunk, in + from, length, out + chunkOffset(chunk));
  }
  return Result::kOk;
}

Result sealMessage(const GcmKernels& kernels,
                   const unsigned char inputKey[kInputKeyBytes],
                   const unsigned char* context, size_t contextBytes,
                   const unsigned char* in, uint64_t n, unsigned char* out) {
  if (n > kMaxPayloadBytes) return Result::kTooLong;
  unsigned char salt[kSaltBytes];
  const Result drawn = drawSalt(salt);
  // Returning before out is touched keeps a failed draw from leaving a partial message.
  if (drawn != Result::kOk) return drawn;
  return sealMessageWithSalt(kernels, inputKey, salt, context, contextBytes, in,
                             n, out);
}

}  // namespace quarn::detail::cobblestone
