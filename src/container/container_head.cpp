// SPDX-License-Identifier: BSD-2-Clause
#include "container/container_head.h"

#include <cstring>

namespace quarn::detail {
namespace {

// The payload length field, from the plaintext of the length blocks.
uint64_t lengthField(const Byte* lengthBlocks) {
  const Byte* field = lengthBlocks + (kLengthFieldAt - kLengthBlocksAt);
  uint64_t plen = 0;
  for (int i = 7; i >= 0; --i) plen = plen << 8 | field[i];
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
