// SPDX-License-Identifier: BSD-2-Clause
// The chunked authenticated format, Cobblestone-128 (C2SP's
// chunked-encryption, version 1, with HKDF-Expand over HMAC-SHA-512 and
// AES-128-GCM): its sizes, its layout and its length rules, written once.
//
//   salt (24) || commitment (32) || chunk 0 || chunk 1 || ... || final chunk
//
// Each chunk is the GCM ciphertext of 16,384 plaintext bytes followed by its
// 16-byte tag (16,400 bytes); the final chunk holds fewer than 16,384
// plaintext bytes, possibly none, so it is 16 to 16,399 bytes long. Chunk k
// starts at 56 + 16,400 k.
#ifndef QUARN_COBBLESTONE_FORMAT_H
#define QUARN_COBBLESTONE_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace quarn::detail::cobblestone {

constexpr size_t kInputKeyBytes = 16;
constexpr size_t kSaltBytes = 24;
constexpr size_t kCommitmentBytes = 32;
constexpr size_t kHeaderBytes = kSaltBytes + kCommitmentBytes;
constexpr size_t kChunkBytes = 16384;  // plaintext of a full chunk
constexpr size_t kTagBytes = 16;
constexpr size_t kSealedChunkBytes = kChunkBytes + kTagBytes;
constexpr size_t kMessageKeyBytes = 16;  // the GCM key of one message
constexpr size_t kNonceBytes = 12;
// The key derivation's output: the GCM key, the base nonce, the commitment.
constexpr size_t kDerivedBytes =
    kMessageKeyBytes + kNonceBytes + kCommitmentBytes;

// A message has at most 2^38 chunks, the format's own limit: chunk 2^38 is
// never sealed nor opened. So the largest payload is 2^38 chunks less one
// byte (the final chunk one byte short of full), 2^52 - 1 bytes.
constexpr uint64_t kMaxChunks = uint64_t{1} << 38;
constexpr uint64_t kMaxPayloadBytes = kMaxChunks * kChunkBytes - 1;

// The chunks a payload of n bytes is cut into: the full ones and the final,
// shorter one.
constexpr uint64_t chunkCount(uint64_t payloadBytes) {
  return payloadBytes / kChunkBytes + 1;
}

// The sealed length of a payload of n bytes (n at most kMaxPayloadBytes).
constexpr uint64_t sealedBytes(uint64_t payloadBytes) {
  return kHeaderBytes + payloadBytes + kTagBytes * chunkCount(payloadBytes);
}
constexpr uint64_t kMaxSealedBytes = sealedBytes(kMaxPayloadBytes);

// Where sealed chunk k starts.
constexpr uint64_t chunkOffset(uint64_t chunk) {
  return kHeaderBytes + chunk * kSealedChunkBytes;
}

// The outcomes of sealing and opening, beyond success. A differing context
// shows as kMismatch: it derives another commitment.
enum class Result {
  kOk,
  kMismatch,       // the commitment or a chunk's tag did not match: a wrong
                   // key or context, or a changed, moved or repeated byte
  kTruncated,      // the message ends before its final chunk
  kExtended,       // bytes follow the final chunk: a chunk that fails
                   // as a full one opens as the final chunk at the length
                   // the message ends with (so an extension by whole
                   // chunks; other bytes after the end show as kMismatch)
  kInvalidLength,  // no message has this length
  kTooLong,        // beyond the chunk limit
  kNoRandomness,   // the system gave no salt (getrandom failed)
  kReadFailed,     // a range open's source could not give its bytes
};

// What a sealed length says before a byte is read: kOk and the payload's
// length, kInvalidLength (below 56 bytes, or a final chunk of 1 to 15
// bytes), kTruncated (no final chunk: 56 + 16,400 k bytes) or kTooLong
// (above kMaxSealedBytes).
struct LengthVerdict {
  Result result;
  uint64_t payloadBytes;  // 0 unless kOk
};

constexpr LengthVerdict verdictForLength(uint64_t sealedLength) {
  if (sealedLength < kHeaderBytes) return {Result::kInvalidLength, 0};
  if (sealedLength > kMaxSealedBytes) return {Result::kTooLong, 0};
  const uint64_t chunksBytes = sealedLength - kHeaderBytes;
  const uint64_t fullChunks = chunksBytes / kSealedChunkBytes;
  const uint64_t finalBytes = chunksBytes % kSealedChunkBytes;
  if (finalBytes == 0) return {Result::kTruncated, 0};
  if (finalBytes < kTagBytes) return {Result::kInvalidLength, 0};
  return {Result::kOk, fullChunks * kChunkBytes + finalBytes - kTagBytes};
}

static_assert(sealedBytes(0) == 72 && sealedBytes(kChunkBytes) == 16472,
              "an empty message is one empty chunk; 16 KiB is one full and "
              "one empty chunk");
static_assert(verdictForLength(kMaxSealedBytes).payloadBytes ==
                  kMaxPayloadBytes,
              "the largest message's length gives its payload back");
static_assert(kMaxChunks - 1 < (uint64_t{1} << 40),
              "a chunk's index changes only the last 5 bytes of the nonce");

}  // namespace quarn::detail::cobblestone

#endif  // QUARN_COBBLESTONE_FORMAT_H
