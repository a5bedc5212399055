// SPDX-License-Identifier: BSD-2-Clause
#include "container/container_head.h"

#include <cstring>

namespace quarn::detail {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ &&
                  kPayloadAt - kLengthFieldAt == sizeof(uint64_t),
              "the length field is read as it lies: 8 bytes, little-endian");

// The payload length field, from the plaintext of the length blocks: one
// load, not eight.
uint64_t lengthField(const Byte* lengthBlocks) {
  uint64_t plen;
  std::memcpy(&plen, lengthBlocks + (kLengthFieldAt - kLengthBlocksAt),
              sizeof plen);
  return plen;
}

}  // namespace

void headSpans(const Byte* container, OpenedHead& head, AesSpan* spans) {
  Byte* blocks = head.blocks.data();
  spans[0] = {container, blocks, 1};
  spans[1] = {container + kLengthBlocksAt, blocks + kBlock,
              kLengthBlocksBytes / kBlock};
}

void readHead(uint64_t containerLen, OpenedHead& head) {
  head.payloadLength = lengthField(head.lengthBlocks());
  head.valid = std::memcmp(head.firstBlock(), kVersionTag, kTagBytes) == 0 &&
               holdsPayload(containerLen, head.payloadLength);
}

void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head) {
  AesSpan spans[kHeadSpans];
  headSpans(container, head, spans);
  cipher.decrypt(spans, kHeadSpans);
  readHead(containerLen, head);
}

}  // namespace quarn::detail
