// SPDX-License-Identifier: BSD-2-Clause
// Sealed image containers: sealing and opening them straight between the
// caller's buffers, which may overlap, whole or piece by piece, under the
// format of container_format.h.
//
// Every rule of the format is written once, there and in container.cpp; the
// whole-buffer seal and open and the streams below are built from the same
// pieces.
#ifndef QUARN_CONTAINER_H
#define QUARN_CONTAINER_H

#include <cstdint>

#include "compressor.h"
#include "container/container_format.h"
#include "container/container_keys.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

// The cipher of one seal or open: AES-128 in ECB mode under round keys
// that stay put while the cipher lives (a key object's, or the library key's
// held for that long), on the kernel set they were made with. Every call goes
// through the span kernels, which read the keys where they are.
class ContainerCipher {
 public:
  explicit ContainerCipher(const ContainerKeys& keys) : keys_(keys) {}

  // The ciphertext of every container's first kConstantHeadBytes.
  const Byte* constantHead() const { return keys_.constantHead; }

  void encrypt(const Byte* in, Byte* out, uint64_t blocks) const;
  void decrypt(const Byte* in, Byte* out, uint64_t blocks) const;
  // Each span in turn, in one kernel call.
  void encrypt(const AesSpan* spans, size_t count) const;
  void decrypt(const AesSpan* spans, size_t count) const;

 private:
  const ContainerKeys& keys_;
};

// The container length for a payload of n bytes.
uint64_t containerLength(uint64_t n);

// Whether len can be a container's length at all; checked before any key or
// memory is needed.
bool plausibleContainerLength(uint64_t len);

// The length rule of the vector form of opening: throws std::length_error
// for a length of 2^32 bytes or more, or one that is not a multiple of 16.
void requireVectorContainerLength(uint64_t len);

// Whether the aLen bytes at a and the bLen bytes at b share any byte.
bool rangesOverlap(const Byte* a, uint64_t aLen, const Byte* b, uint64_t bLen);

// Seals the n bytes at payload into the containerLength(n) bytes at out.
// Nothing can fail when the two do not overlap; when they do, a staging
// buffer is allocated first (std::bad_alloc before anything is written).
void sealInto(const ContainerCipher& cipher, const Byte* payload, uint64_t n,
              Byte* out);

// What the head of a container says, once decrypted. Only the blocks the
// head is read from are decrypted, in one cipher call: the first (the tag)
// and the two that hold the length field and the first payload bytes; the
// origin blocks between them never are. The plaintext is wiped with the
// object.
struct OpenedHead {
  // The plaintext of those blocks, in this order.
  const Byte* firstBlock() const { return blocks.data(); }
  const Byte* lengthBlocks() const { return blocks.data() + kAesBlockBytes; }

  bool valid = false;  // the version tag matches and the length field fits
  uint64_t payloadLength = 0;
  SecretArray<Byte, kAesBlockBytes + kLengthBlocksBytes> blocks;
};

// Decrypts the head of the container of containerLen bytes, a plausible
// length.
void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head);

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

// Opens a container from pieces of any size: the head is checked once its
// 160 bytes are in, and then payload bytes come out as the blocks that hold
// them do. Whether the bytes were a container is known only at their end.
// It holds container bytes of a partial head or block, wiped with the
// object.
class OpenStream {
 public:
  // Whether the bytes so far and the len bytes at in can still begin a
  // container: no longer than the largest, and a head in them that has the
  // tag and a payload length some container holds. When they can,
  // payloadBytes is the number of payload bytes update() writes for them
  // (at most len + 15).
  bool accepts(const ContainerCipher& cipher, const Byte* in, uint64_t len,
               uint64_t& payloadBytes) const;
  // Takes bytes that accepts() accepted and writes the payload among them.
  uint64_t update(const ContainerCipher& cipher, const Byte* in, uint64_t len,
                  Byte* out);

  bool headKnown() const { return headKnown_; }
  uint64_t payloadLength() const { return payloadLength_; }
  // Whether the bytes so far are a whole container: one call opening them
  // would succeed.
  bool complete() const;

 private:
  uint64_t consumed_ = 0;  // container bytes taken
  uint64_t payloadLength_ = 0;
  bool headKnown_ = false;
  uint64_t pendingBytes_ =
      0;  // the last ones taken, of a partial head or block
  SecretArray<Byte, kContainerHeadBytes> pending_;
};

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_H
