// SPDX-License-Identifier: BSD-2-Clause
// The piece seal, open, encrypt and decrypt read, work on and write at a
// time, and sha256 reads and hashes: their memory, whatever the size of the
// input. Large enough that the system calls and the cipher's set-up per
// piece are a small part of the time; small enough that a piece and its
// result stay in the CPU's caches between the read, the cipher and the
// write.
#ifndef QUARN_TOOLS_PIECES_H
#define QUARN_TOOLS_PIECES_H

#include <cstddef>

#include "command_interface.h"

constexpr size_t kPieceBytes = size_t{1} << 20;

// A buffer of n bytes for pieces and what is made of them, which hold
// plaintext: wiped when released, and starting on a page, since the kernel
// copies file data to and from a buffer off a cache line several times
// slower.
inline quarn::detail::SecretBuffer pieceBuffer(size_t n) {
  return quarn::detail::SecretBuffer(n, 4096);
}

#endif  // QUARN_TOOLS_PIECES_H
