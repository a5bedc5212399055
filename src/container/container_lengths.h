// SPDX-License-Identifier: BSD-2-Clause
// The lengths of a container and of its parts: the one place each is
// worked out, for the seal, the open and both streams.
#ifndef QUARN_CONTAINER_LENGTHS_H
#define QUARN_CONTAINER_LENGTHS_H

#include <algorithm>
#include <cstdint>

#include "container/container_format.h"
#include "kernels/aes/aes_sizes.h"

namespace quarn::detail {

inline constexpr uint64_t kBlock = kAesBlockBytes;
// The first plaintext block boundary after the header: bytes [148, 160) of
// that block are the first payload bytes.
inline constexpr uint64_t kHeadBytes = kContainerHeadBytes;        // 160
inline constexpr uint64_t kHeadPayload = kHeadBytes - kPayloadAt;  // 12

// An overlapping seal or open stages its work: plaintext passes through the
// staging buffer and the blocks assembled on
// the side, so they are wiped before they are released; a staging buffer is
// no larger than the work at hand, since all of it is wiped.
inline constexpr uint64_t kStagingBytes = 64 * 1024;

inline uint64_t wholeBlocksUp(uint64_t bytes) {
  return (bytes + kBlock - 1) / kBlock * kBlock;
}

inline uint64_t wholeBlocksDown(uint64_t bytes) {
  return bytes / kBlock * kBlock;
}

// The container length for a payload of n bytes.
inline uint64_t containerLength(uint64_t n) {
  return wholeBlocksUp(kPayloadAt + n);
}

// Whether len can be a container's length at all; checked before any key or
// memory is needed.
inline bool plausibleContainerLength(uint64_t len) {
  return len % kBlock == 0 && len >= kHeadBytes && len <= kMaxContainer;
}

// The length rule of the vector form of opening: throws std::length_error
// for a length of 2^32 bytes or more, or one that is not a multiple of 16.
void requireVectorContainerLength(uint64_t len);

// Whether a container of containerLen bytes (at least 148) holds the
// payload length its head gives.
inline bool holdsPayload(uint64_t containerLen, uint64_t plen) {
  return plen <= containerLen - kPayloadAt;
}

// The payload bytes among plaintext bytes [from, to), from >= 148.
inline uint64_t payloadBytesWithin(uint64_t from, uint64_t to, uint64_t plen) {
  const uint64_t end = std::min(to, kPayloadAt + plen);
  return end > from ? end - from : 0;
}

// Plaintext bytes [kHeadBytes, end) hold the rest of the payload.
inline uint64_t payloadEnd(uint64_t plen) {
  return std::max(kHeadBytes, wholeBlocksUp(kPayloadAt + plen));
}

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_LENGTHS_H
