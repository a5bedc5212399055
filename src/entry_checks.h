// The pointer checks every entry point makes before anything else.
#ifndef QUARN_ENTRY_CHECKS_H
#define QUARN_ENTRY_CHECKS_H

#include <cstdint>

namespace quarn::detail {

// Bytes are to be read from or written to p: null only when there are none.
inline bool nullWithBytes(const void* p, uint64_t n) { return !p && n; }

// Whether a reference parameter is null: C callers pass it as a pointer. The
// compiler takes the address of a reference for non-null; the empty asm
// hides where the address came from, so the test stays.
inline bool nullReference(const uint64_t& r) {
  const uint64_t* p = &r;
  __asm__("" : "+r"(p));
  return !p;
}

}  // namespace quarn::detail

#endif  // QUARN_ENTRY_CHECKS_H
