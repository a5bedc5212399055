// SPDX-License-Identifier: BSD-2-Clause
#include "container/container_head.h"

namespace quarn::detail {

// Runs headSpans, one decrypt call over both spans, then readHead, which needs the plaintext that
// call leaves in head.blocks.
void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head) {
  AesSpan spans[kHeadSpans];
  headSpans(container, head, spans);
  cipher.decrypt(spans, kHeadSpans);
  readHead(containerLen, head);
}

}  // namespace quarn::detail
