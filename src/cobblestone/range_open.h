// SPDX-License-Identifier: BSD-2-Clause
// Opening a byte range of a sealed message without reading the rest: the
// header, then only the chunks that cover the range, each authenticated
// before its bytes are released.
#ifndef QUARN_COBBLESTONE_RANGE_OPEN_H
#define QUARN_COBBLESTONE_RANGE_OPEN_H

#include <cstddef>
#include <cstdint>

#include "cobblestone/cobblestone_format.h"
#include "kernels/gcm/gcm_kernels.h"

namespace quarn::detail::cobblestone {

// Where the sealed bytes are: a file, memory, anything that reads at an
// offset. readAt fills `buffer` with the n bytes at `offset` (always within
// `length`) and says whether it could.
struct SealedSource {
  uint64_t length;
  bool (*readAt)(void* context, uint64_t offset, unsigned char* buffer,
                 size_t n);
  void* context;
};

// A message held in memory as a source.
SealedSource memorySource(const unsigned char* sealed, uint64_t length);

// Opens payload bytes from `from` on, at most `count` of them (fewer where
// the payload ends first, none when it ends before `from`), into out, and
// stores how many in `opened`. The order is the one-call open's: kInvalidLength
// under 56 bytes, kMismatch for the commitment, what the length says, then
// the chunks. A range that reaches into the final chunk, or past it, depends
// on where the message ends, so the final chunk is read and authenticated
// first; the covering chunks follow in order. So a range that reaches the
// end of a message extended by whole chunks stands on a final chunk that
// fails, kMismatch, where the one-call open finds kExtended; a range short of
// the end finds kExtended at the old final chunk, as the one-call open does.
// kReadFailed when the source fails. On any refusal out holds no plaintext
// and `opened` is 0.
Result openRange(const GcmKernels& kernels,
                 const unsigned char inputKey[kInputKeyBytes],
                 const unsigned char* context, size_t contextBytes,
                 const SealedSource& source, uint64_t from, uint64_t count,
                 unsigned char* out, uint64_t& opened);

}  // namespace quarn::detail::cobblestone

#endif  // QUARN_COBBLESTONE_RANGE_OPEN_H
