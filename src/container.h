// Sealed image containers: the format, and sealing and opening them straight
// between the caller's buffers, which may overlap.
//
// Plaintext layout of a container for an n-byte payload, L bytes in all (the
// smallest multiple of 16 that holds 148 + n):
//   [0, 3)        "v03"
//   [3, 140)      origin block, ignored when opening
//   [140, 148)    n, 64-bit little-endian
//   [148, 148+n)  payload
//   [148+n, L)    fill, 0x30
// encrypted with AES-128 in ECB mode under the library key.
#ifndef QUARN_CONTAINER_H
#define QUARN_CONTAINER_H

#include <cstdint>

#include "aes/aes_kernels.h"
#include "compressor.h"
#include "library_key.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

// The first ten plaintext blocks: the header, the length field and the
// first payload bytes.
constexpr uint64_t kContainerHeadBytes = QUARN_MIN_CONTAINER;

// Containers of up to this many bytes are sealed and opened with one cipher
// call each, through a copy of the whole plaintext; above it the payload
// streams straight between the caller's buffers. Up to about this size the
// extra copy costs less than the cipher calls it saves.
constexpr uint64_t kSmallContainerBytes = 4096;

// The cipher of one seal or open: AES-128 in ECB mode under the library
// key's schedule, which stays put from loadLibraryKey() until the cipher is
// destroyed.
class ContainerCipher {
 public:
  ContainerCipher();

  // Takes hold of the library key; false when there is none.
  bool loadLibraryKey();

  void encrypt(const Byte* in, Byte* out, uint64_t blocks) const;
  void decrypt(const Byte* in, Byte* out, uint64_t blocks) const;

 private:
  const AesKernels& kernels_;
  LibraryKeyHold key_;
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

// What the head of a container says, once decrypted. A small container is
// decrypted whole, so its payload is already here. The plaintext is wiped
// with the object.
struct OpenedHead {
  OpenedHead() = default;
  ~OpenedHead() { secureWipe(plaintext, decryptedBytes); }
  OpenedHead(const OpenedHead&) = delete;
  OpenedHead& operator=(const OpenedHead&) = delete;

  bool valid = false;  // the version tag matches and the length field fits
  uint64_t payloadLength = 0;
  uint64_t decryptedBytes = 0;  // the first bytes of plaintext[]
  Byte plaintext[kSmallContainerBytes];
};

// Decrypts the head of the container of containerLen bytes, a plausible
// length; a small container whole.
void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head);

// Writes the payload of a container with a valid head to payload. As with
// sealInto, only overlapping buffers need an allocation, made first. The
// payload passes through the vector registers on its way to the caller's
// buffer, after the kernels have cleared theirs, so they are cleared last.
void openInto(const ContainerCipher& cipher, const Byte* container,
              const OpenedHead& head, Byte* payload);

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_H
