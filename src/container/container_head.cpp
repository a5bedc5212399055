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

void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head) {
  Byte* blocks = head.blocks.data();
  const AesSpan spans[] = {{container, blocks, 1},
                           {container + kLengthBlocksAt, blocks + kBlock,
                            kLengthBlocksBytes / kBlock}};
  cipher.decrypt(spans, 2);
  head.payloadLength = lengthField(head.lengthBlocks());
  head.valid = std::memcmp(head.firstBlock(), kVersionTag, kTagBytes) == 0 &&
               holdsPayload(containerLen, head.payloadLength);
}

}  // namespace quarn::detail
