// SPDX-License-Identifier: BSD-2-Clause
// Many whole messages' SHA-256 in one call, for callers inside quarn (the
// command's sha256 over several small files it has read): what
// quarn_sha256_many does once its arguments are checked.
#ifndef QUARN_SHA256_DIGESTS_H
#define QUARN_SHA256_DIGESTS_H

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

// Writes the digest of messages[i] (lengths[i] bytes; null allowed for 0)
// to the 32 bytes at digests + 32 i, for i below count, on the many-message
// kernels of the chosen SHA-256 set: each exactly the SHA256 class's digest.
// The digests must not overlap the messages or the arrays. Allocates
// nothing and throws nothing.
void sha256Digests(const unsigned char* const* messages,
                   const uint64_t* lengths, size_t count,
                   unsigned char* digests);

}  // namespace quarn::detail

#endif  // QUARN_SHA256_DIGESTS_H
