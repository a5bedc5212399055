// SPDX-License-Identifier: BSD-2-Clause
// Sealing a payload that comes in pieces.
#ifndef QUARN_SEAL_STREAM_H
#define QUARN_SEAL_STREAM_H

#include <cstdint>

#include "compressor.h"
#include "container/container_cipher.h"
#include "container/container_format.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

// Seals a payload from pieces of any size: the container comes out in
// whole blocks, each as soon as its plaintext is complete. The payload
// length is given up front, or known only at finish(): then every block
// written holds a length field that no container has (so those bytes open
// nowhere) until lengthBlocks() gives the two blocks that replace it. The
// caller keeps to remaining(), gives room for the bytes updateBytes() and
// finishBytes() announce, and keeps input and output apart. It holds
// plaintext not yet encrypted (at most 160 bytes) and the first 12 payload
// bytes, wiped with the object.
class SealStream {
 public:
  struct UnknownLength {};

  // n is at most QUARN_MAX_PAYLOAD.
  explicit SealStream(uint64_t n);
  // A payload of at most QUARN_MAX_PAYLOAD bytes, its length told by its end.
  explicit SealStream(UnknownLength);

  bool lengthKnown() const { return lengthKnown_; }
  // Payload bytes still to come, or that can still come when the length is
  // unknown.
  uint64_t remaining() const { return limit_ - taken_; }

  // The container bytes update() writes for len more payload bytes: at most
  // len + 148, and at most len + 15 once 12 payload bytes are in.
  uint64_t updateBytes(uint64_t len) const;
  uint64_t update(const ContainerCipher& cipher, const Byte* in, uint64_t len,
                  Byte* out);

  // With the whole payload in: the container bytes finish() writes, the
  // last block with its fill (the whole head for a payload under 12
  // bytes), at most 160.
  uint64_t finishBytes() const;
  uint64_t finish(const ContainerCipher& cipher, Byte* out);

  // After finish(): the kLengthBlocksBytes container bytes at
  // kLengthBlocksAt, with the length field of the payload that was sealed.
  void lengthBlocks(const ContainerCipher& cipher, Byte* out) const;

 private:
  SealStream(uint64_t limit, uint64_t lengthField, bool lengthKnown);

  uint64_t limit_;
  uint64_t taken_ = 0;
  bool lengthKnown_;
  uint64_t pendingBytes_;  // the plaintext's first bytes not yet encrypted
  SecretArray<Byte, kContainerHeadBytes> pending_;
  SecretArray<Byte, kContainerHeadBytes - QUARN_CONTAINER_OVERHEAD>
      headPayload_;  // the first payload bytes, which the length blocks hold
};

}  // namespace quarn::detail

#endif  // QUARN_SEAL_STREAM_H
