// SPDX-License-Identifier: BSD-2-Clause
// The pointer checks every entry point makes before anything else.
#ifndef QUARN_ENTRY_CHECKS_H
#define QUARN_ENTRY_CHECKS_H

#include <cstdint>

namespace quarn::detail {

// Bytes are to be read from or written to p: null only when there are none.
inline bool nullWithBytes(const void* p, uint64_t n) { return !p && n; }

// Whether the address of a reference parameter is null: C callers pass it
// as a pointer. The compiler takes such an address for non-null; the empty
// asm hides where it came from, so the test stays. Call it with the address
// (nullReference(&outlen)): binding the reference again would already be
// the fault.
inline bool nullReference(const uint64_t* address) {
  __asm__("" : "+r"(address));
  return !address;
}

}  // namespace quarn::detail

#endif  // QUARN_ENTRY_CHECKS_H
