// SPDX-License-Identifier: BSD-2-Clause
// The container format's layout and the header every container begins
// with: the one place these are written down. The seal, the open and the
// streams beside this file are built on them; the container keys encrypt
// the header's constant part once (container_keys.h).
//
// Plaintext layout of a container for an n-byte payload, L bytes in all (the
// smallest multiple of 16 that holds 148 + n):
//   [0, 3)        "v03"
//   [3, 140)      origin block, ignored when opening
//   [140, 148)    n, 64-bit little-endian
//   [148, 148+n)  payload
//   [148+n, L)    fill, 0x30
// encrypted with AES-128 in ECB mode under the library key or a key object.
#ifndef QUARN_CONTAINER_FORMAT_H
#define QUARN_CONTAINER_FORMAT_H

#include <cstdint>

#include "compressor.h"
#include "kernels/aes/aes_sizes.h"

namespace quarn::detail {

constexpr uint64_t kTagBytes = 3;
inline constexpr char kVersionTag[] = "v03";
// The origin block: a producer tag, then zeros. It is fixed, so equal
// payloads under equal keys seal into identical containers.
inline constexpr char kOriginTag[] = "quarn 2.0";
constexpr uint64_t kLengthFieldAt = 140;
constexpr uint64_t kPayloadAt = QUARN_CONTAINER_OVERHEAD;  // 148
constexpr unsigned char kFill = 0x30;
// The longest container: the largest multiple of 16 below 2^32.
constexpr uint64_t kMaxContainer = (UINT64_C(1) << 32) - kAesBlockBytes;

// The first ten plaintext blocks: the header, the length field and the
// first payload bytes.
constexpr uint64_t kContainerHeadBytes = QUARN_MIN_CONTAINER;

// The blocks that hold the payload length field: plaintext bytes [128, 160),
// which also hold the first 12 payload bytes. A seal whose length is known
// only at its end writes them again once it is.
constexpr uint64_t kLengthBlocksAt = 128;
constexpr uint64_t kLengthBlocksBytes = kContainerHeadBytes - kLengthBlocksAt;
static_assert(kLengthBlocksAt ==
                      kLengthFieldAt / kAesBlockBytes * kAesBlockBytes &&
                  kContainerHeadBytes == kLengthBlocksAt + 2 * kAesBlockBytes,
              "the length field lies in the two blocks before the head's end");

// The blocks before the length blocks: the tag and most of the origin
// block, the same plaintext in every container.
constexpr uint64_t kConstantHeadBytes = kLengthBlocksAt;

// The container header with its length field still zero.
struct HeaderTemplate {
  unsigned char bytes[kPayloadAt];
};

constexpr HeaderTemplate headerTemplate() {
  HeaderTemplate h{};
  for (uint64_t i = 0; i < kTagBytes; ++i)
    h.bytes[i] = static_cast<unsigned char>(kVersionTag[i]);
  for (uint64_t i = 0; i + 1 < sizeof kOriginTag; ++i)
    h.bytes[kTagBytes + i] = static_cast<unsigned char>(kOriginTag[i]);
  return h;
}

inline constexpr HeaderTemplate kHeaderTemplate = headerTemplate();

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_FORMAT_H
