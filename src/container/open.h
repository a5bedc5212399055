// SPDX-License-Identifier: BSD-2-Clause
// Opening a whole container at once, straight into the caller's buffer,
// once its head (container_head.h) has been found valid.
#ifndef QUARN_OPEN_H
#define QUARN_OPEN_H

#include <cstdint>

#include "compressor.h"
#include "container/container_cipher.h"
#include "container/container_head.h"

namespace quarn::detail {

// Writes the payload of a container with a valid head to payload, a buffer
// of `room` bytes, at least the payload's length. Only the payload's bytes
// change there: where room allows, the block the payload ends in is
// decrypted in place with the others and the caller's bytes past the
// payload are put back. As with sealInto, only overlapping buffers need an
// allocation, made first. Payload bytes pass through the vector registers
// and, a few at a time, the general ones on their way to the caller's
// buffer after the kernels have cleared theirs, so both are cleared last.
void openInto(const ContainerCipher& cipher, const Byte* container,
              const OpenedHead& head, Byte* payload, uint64_t room);

// The caller's buffer of an open: `capacity` bytes, of which the open may
// write `room(plen)` from payload on; a buffer known to hold the payload,
// no more (holdsPayloadOnly), has room for the payload only.
struct OpenOutput {
  Byte* payload;
  uint64_t capacity;
  bool holdsPayloadOnly;
  uint64_t room(uint64_t plen) const {
    return holdsPayloadOnly ? plen : capacity;
  }
};

// How an open ended: the head refused (head.valid false), the output
// shorter than the payload the head gives, or the payload written.
enum class OpenOutcome { kRefused, kOutputShort, kOpened };

// The whole open of a container of `len` bytes (a plausible length): the
// head, and then, in the same cipher call, the payload's blocks once the
// head is read, valid, the output long enough and apart from the
// container; else the payload as openInto writes it. Nothing is written
// to the output unless the open succeeds. Only overlapping buffers
// allocate (and may throw).
OpenOutcome openContainer(const ContainerCipher& cipher, const Byte* container,
                          uint64_t len, const OpenOutput& out,
                          OpenedHead& head);

// Decrypts `blocks` whole blocks of container bytes at `in`, which hold
// plaintext bytes from `at` on (at >= 160, a multiple of 16), and writes the
// payload bytes among them to `payload`; returns their number. Blocks past
// the payload's end are not decrypted. The whole-buffer open and the
// opening stream both decrypt their payload blocks through it.
uint64_t openBlocks(const ContainerCipher& cipher, const Byte* in, uint64_t at,
                    uint64_t blocks, uint64_t plen, Byte* payload);

}  // namespace quarn::detail

#endif  // QUARN_OPEN_H
