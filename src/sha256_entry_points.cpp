// SPDX-License-Identifier: BSD-2-Clause
// quarn_sha256_many: the argument checks, then the many-message kernels of
// the chosen SHA-256 set; and sha256Digests, the same for the command.
#include <cstdint>

#include "dispatch/active_kernels.h"
#include "entry_checks.h"
#include "sha256.h"
#include "sha256_digests.h"

namespace quarn::detail {
namespace {

// [p, p + n) as addresses; false when it runs past the end of the address
// space.
struct Range {
  uintptr_t begin, end;
};

bool rangeOf(const void* p, uint64_t n, Range& r) {
  r.begin = reinterpret_cast<uintptr_t>(p);
  r.end = r.begin + n;
  return r.end >= r.begin;
}

bool overlap(const Range& a, const Range& b) {
  return a.begin < b.end && b.begin < a.end;
}

// The arrays first (null, then their size), then each message (null, then
// its range), then whether the digests overlap anything read.
int checkMany(const Byte* const* messages, const uint64_t* lengths,
              uint64_t count, const Byte* digests) {
  if (count == 0) return QUARN_OK;
  if (!messages || !lengths || !digests) return QUARN_NULL_POINTER;
  Range out, pointerArray, lengthArray;
  if (count > QUARN_SHA256_MANY_MAX_COUNT ||
      !rangeOf(digests, count * kSha256DigestBytes, out) ||
      !rangeOf(messages, count * sizeof *messages, pointerArray) ||
      !rangeOf(lengths, count * sizeof *lengths, lengthArray))
    return QUARN_OUT_OF_RANGE;

  for (uint64_t i = 0; i < count; ++i)
    if (nullWithBytes(messages[i], lengths[i])) return QUARN_NULL_POINTER;
  for (uint64_t i = 0; i < count; ++i) {
    Range message;
    if (lengths[i] > QUARN_SHA256_MAX_MESSAGE ||
        !rangeOf(messages[i], lengths[i], message))
      return QUARN_OUT_OF_RANGE;
  }

  if (overlap(out, pointerArray) || overlap(out, lengthArray))
    return QUARN_OVERLAP;
  for (uint64_t i = 0; i < count; ++i) {
    Range message;
    rangeOf(messages[i], lengths[i], message);
    if (overlap(out, message)) return QUARN_OVERLAP;
  }
  return QUARN_OK;
}

}  // namespace

void sha256Digests(const unsigned char* const* messages,
                   const uint64_t* lengths, size_t count,
                   unsigned char* digests) {
  sha256Many(activeSha256Many(), messages, lengths, count, digests);
}

}  // namespace quarn::detail

int quarn_sha256_many(const Byte* const* messages, const uint64_t* lengths,
                      uint64_t count, Byte* digests) {
  const int status =
      quarn::detail::checkMany(messages, lengths, count, digests);
  if (status != QUARN_OK) return status;
  quarn::detail::sha256Digests(messages, lengths, static_cast<size_t>(count),
                               digests);
  return QUARN_OK;
}
