// SPDX-License-Identifier: BSD-2-Clause
// Sealing a whole payload at once, straight between the caller's buffers.
#ifndef QUARN_SEAL_H
#define QUARN_SEAL_H

#include <cstdint>

#include "compressor.h"
#include "container/container_cipher.h"

namespace quarn::detail {

// Seals the n bytes at payload into the containerLength(n) bytes
// (container_lengths.h) at out. Nothing can fail when the two do not overlap;
// when they do, a staging buffer is allocated first (std::bad_alloc before
// anything is written).
void sealInto(const ContainerCipher& cipher, const Byte* payload, uint64_t n,
              Byte* out);

}  // namespace quarn::detail

#endif  // QUARN_SEAL_H
