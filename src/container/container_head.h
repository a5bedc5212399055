// SPDX-License-Identifier: BSD-2-Clause
// Reading a container's head: the tag and the payload length field, from
// the three blocks that hold them, decrypted in one call. The whole-buffer
// open and the opening stream read it the same way, once.
#ifndef QUARN_CONTAINER_HEAD_H
#define QUARN_CONTAINER_HEAD_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "compressor.h"
#include "container/container_cipher.h"
#include "container/container_lengths.h"
#include "platform/secret_memory.h"
#include "platform/short_copy.h"

namespace quarn::detail {

// What the head of a container says, once decrypted. Only the blocks the
// head is read from are decrypted, in one cipher call: the first (the tag)
// and the two that hold the length field and the first payload bytes; the
// origin blocks between them never are. The plaintext is wiped with the
// object.
struct OpenedHead {
  // The plaintext of those blocks, in this order.
  const Byte* firstBlock() const { return blocks.data(); }
  const Byte* lengthBlocks() const { return blocks.data() + kAesBlockBytes; }

  bool valid = false;  // the version tag matches and the length field fits
  uint64_t payloadLength = 0;
  SecretArray<Byte, kAesBlockBytes + kLengthBlocksBytes> blocks;
};

// Decrypts and checks the head among the first kContainerHeadBytes bytes
// at `container`, of a container that is at most containerLen bytes long:
// its tag, and a payload length field that such a container can hold.
void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head);

// The two parts of openHead, for an open that decrypts the head and then
// its payload in one cipher call: the spans that decrypt the head's blocks
// into head.blocks, and the check of them once decrypted. In line: every
// open runs them, for a few instructions each.
constexpr size_t kHeadSpans = 2;
inline void headSpans(const Byte* container, OpenedHead& head, AesSpan* spans) {
  Byte* blocks = head.blocks.data();
  spans[0] = {container, blocks, 1};
  spans[1] = {container + kLengthBlocksAt, blocks + kBlock,
              kLengthBlocksBytes / kBlock};
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&
                  kPayloadAt - kLengthFieldAt ==
                      sizeof(OpenedHead::payloadLength),
              "the length field is read as it lies: 8 bytes, little-endian");

inline void readHead(uint64_t containerLen, OpenedHead& head) {
  // The length field as it lies: one load, not eight.
  uint64_t plen;
  std::memcpy(&plen, head.lengthBlocks() + (kLengthFieldAt - kLengthBlocksAt),
              sizeof plen);
  head.payloadLength = plen;
  head.valid = std::memcmp(head.firstBlock(), kVersionTag, kTagBytes) == 0 &&
               holdsPayload(containerLen, plen);
}

// The payload bytes among the first 160 plaintext bytes, the end of the
// length blocks, go to payload.
inline void writeHeadPayload(const Byte* lengthBlocks, uint64_t plen,
                             Byte* payload) {
  copyBytes(payload, lengthBlocks + (kPayloadAt - kLengthBlocksAt),
            std::min(plen, kHeadPayload));
}

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_HEAD_H
