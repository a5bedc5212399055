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
#include <memory>

#include "command_interface.h"

constexpr size_t kPieceBytes = size_t{1} << 20;

// A buffer of n bytes for pieces and what is made of them, which hold
// plaintext: wiped when released, and starting on a page, since the kernel
// copies file data to and from a buffer off a cache line several times
// slower.
//
// A batch works on one file after another on each of its threads, and a
// new buffer for each would have its pages faulted in, and the allocator's
// handed back to the system, once per file, every thread of the process
// waiting on the others for its memory map: most of the time of a batch of
// small files, more with each thread. So a buffer released is wiped and
// kept for the next one of its size that its thread asks for (a few per
// thread, freed when the thread ends).
class PieceBuffer {
 public:
  explicit PieceBuffer(size_t n);
  ~PieceBuffer();
  PieceBuffer(const PieceBuffer&) = delete;
  PieceBuffer& operator=(const PieceBuffer&) = delete;

  unsigned char* data() { return buffer_->data(); }
  size_t size() const { return buffer_->size(); }

 private:
  std::unique_ptr<quarn::detail::SecretBuffer> buffer_;
};

inline PieceBuffer pieceBuffer(size_t n) { return PieceBuffer(n); }

#endif  // QUARN_TOOLS_PIECES_H
