// SPDX-License-Identifier: BSD-2-Clause
#include "container/container_lengths.h"

#include <stdexcept>

namespace quarn::detail {

// Checks size before alignment: the bound kMaxContainer + 16 is exactly 2^32, so 2^32 - 16 passes,
// and so does 0.
void requireVectorContainerLength(uint64_t len) {
  if (len >= kMaxContainer + kBlock)
    throw std::length_error("container of 2^32 bytes or more is too long");
  if (len % kBlock != 0)
    throw std::length_error("Plaintext length must be divisible by 16");
}

}  // namespace quarn::detail
