// SPDX-License-Identifier: BSD-2-Clause
// Opening a container that comes in pieces.
#ifndef QUARN_OPEN_STREAM_H
#define QUARN_OPEN_STREAM_H

#include <cstdint>

#include "compressor.h"
#include "container/container_cipher.h"
#include "container/container_format.h"
#include "container/container_head.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

// Opens a container from pieces of any size: the head is read and checked
// once its 160 bytes are in (container_head.h, as a whole-buffer open reads
// it), and then payload bytes come out as the blocks that hold them do.
// Whether the bytes were a container is known only at their end. It holds
// the container bytes of a partial head or block, wiped with the object.
class OpenStream {
 public:
  // What one piece does to the stream, worked out by accepts() before
  // update() takes the piece. It holds the head's plaintext when the piece
  // completes the head, wiped with it.
  struct Piece {
    uint64_t payloadBytes = 0;  // what update() writes
    OpenedHead head;            // read when the piece completes the head
  };

  // Whether the bytes so far and the len bytes at in can still begin a
  // container: no longer than the largest, and a head in them that has the
  // tag and a payload length some container holds. When they can, `piece`
  // says what update() does with them: payloadBytes, at most len + 15.
  bool accepts(const ContainerCipher& cipher, const Byte* in, uint64_t len,
               Piece& piece) const;
  // Takes the bytes that accepts() accepted as `piece` and writes the
  // payload among them.
  uint64_t update(const ContainerCipher& cipher, const Piece& piece,
                  const Byte* in, uint64_t len, Byte* out);

  bool headKnown() const { return headKnown_; }
  uint64_t payloadLength() const { return payloadLength_; }
  // Whether the bytes so far are a whole container: one call opening them
  // would succeed.
  bool complete() const;

 private:
  uint64_t consumed_ = 0;  // container bytes taken
  uint64_t payloadLength_ = 0;
  bool headKnown_ = false;
  // The last container bytes taken, of a partial head or block.
  uint64_t pendingBytes_ = 0;
  SecretArray<Byte, kContainerHeadBytes> pending_;
};

}  // namespace quarn::detail

#endif  // QUARN_OPEN_STREAM_H
