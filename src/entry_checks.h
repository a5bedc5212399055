// SPDX-License-Identifier: BSD-2-Clause
// The pointer checks every entry point makes before anything else, and
// the state a stream answers with first.
#ifndef QUARN_ENTRY_CHECKS_H
#define QUARN_ENTRY_CHECKS_H

#include <cstdint>

#include "compressor.h"

namespace quarn::detail {

// Bytes are to be read from or written to p: null only when there are none.
inline bool nullWithBytes(const void* p, uint64_t n) { return !p && n; }

// The pointers of a streaming call that writes: the object, the input (if
// any), the output and the required out-length.
inline bool nullStreamArguments(const void* stream, const unsigned char* in,
                                uint64_t len, const unsigned char* out,
                                uint64_t capacity, const uint64_t* outLen) {
  return !stream || nullWithBytes(in, len) || nullWithBytes(out, capacity) ||
         !outLen;
}

// What a stream gives before it looks at new bytes: its failure, or
// QUARN_FINISHED once it was finished, else QUARN_OK.
template <class Stream>
int streamState(const Stream& s) {
  if (s.failure != QUARN_OK) return s.failure;
  return s.finished ? QUARN_FINISHED : QUARN_OK;
}

// Whether a call's output does not fit: then *out_len takes the size
// needed, and nothing else is written.
inline bool outputTooSmall(uint64_t capacity, uint64_t needed,
                           uint64_t* out_len) {
  if (capacity >= needed) return false;
  *out_len = needed;
  return true;
}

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
