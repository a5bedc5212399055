// SPDX-License-Identifier: BSD-2-Clause
// Where two buffers lie relative to each other, for work between a caller's
// buffers that may overlap.
#ifndef QUARN_BYTE_RANGES_H
#define QUARN_BYTE_RANGES_H

#include <cstdint>

namespace quarn::detail {

// Signed distance from one buffer to another, for choosing a safe order.
inline intptr_t distance(const unsigned char* from, const unsigned char* to) {
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(to) -
                               reinterpret_cast<uintptr_t>(from));
}

// Whether the aLen bytes at a and the bLen bytes at b share any byte.
inline bool rangesOverlap(const unsigned char* a, uint64_t aLen,
                          const unsigned char* b, uint64_t bLen) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return aLen && bLen && x < y + bLen && y < x + aLen;
}

}  // namespace quarn::detail

#endif  // QUARN_BYTE_RANGES_H
