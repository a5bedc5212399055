// SPDX-License-Identifier: BSD-2-Clause
// Comparisons whose time does not depend on the bytes compared: for tags
// and commitments, where the first difference must not show in how long
// the comparison took.
#ifndef QUARN_CONSTANT_TIME_H
#define QUARN_CONSTANT_TIME_H

#include <cstddef>

namespace quarn::detail {

// Whether the n bytes at a and b are equal; every byte is read whatever the
// others hold, and no branch depends on them.
inline bool equalInConstantTime(const unsigned char* a, const unsigned char* b,
                                size_t n) {
  unsigned char differences = 0;
  for (size_t i = 0; i < n; ++i)
    differences |= static_cast<unsigned char>(a[i] ^ b[i]);
  // The compiler cannot see through the barrier, so it cannot stop at a
  // first difference.
  __asm__("" : "+r"(differences));
  return differences == 0;
}

}  // namespace quarn::detail

#endif  // QUARN_CONSTANT_TIME_H
