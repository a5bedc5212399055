// SPDX-License-Identifier: BSD-2-Clause
// Input that must lie apart from the output it is made into: the streams
// and the authenticated container's calls write ahead of or behind what
// they read, so input that shares bytes with the output is copied aside.
#ifndef QUARN_SEPARATE_INPUT_H
#define QUARN_SEPARATE_INPUT_H

#include <cstdint>
#include <cstring>

#include "platform/byte_ranges.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

// Runs `step` on the input, or on a wiped copy of it when it shares bytes
// with the outBytes bytes of output. The copy may throw std::bad_alloc,
// before anything is taken.
template <class Step>
auto withSeparateInput(const unsigned char* in, uint64_t len,
                       const unsigned char* out, uint64_t outBytes, Step step) {
  if (!rangesOverlap(in, len, out, outBytes)) return step(in);
  SecretBuffer copy(len);
  std::memcpy(copy.data(), in, len);
  return step(copy.data());
}

}  // namespace quarn::detail

#endif  // QUARN_SEPARATE_INPUT_H
