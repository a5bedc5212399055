// SPDX-License-Identifier: BSD-2-Clause
// SHA-512 (FIPS 180-4), the hash beneath HMAC-SHA-512 and HKDF-Expand.
//
// Portable code only: a message's key derivation hashes four or five
// blocks, next to which the chunks' cipher work is all the cost there is.
// The state holds key material whenever the hash is a keyed one, so every
// object wipes itself and the compression clears its schedule and the
// registers.
#ifndef QUARN_SHA512_H
#define QUARN_SHA512_H

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

constexpr size_t kSha512BlockBytes = 128;
constexpr size_t kSha512DigestBytes = 64;

// A message being hashed: the state words, the bytes hashed so far and the
// bytes of an unfinished block. Copyable, so that HMAC can start each
// message from the state its key's pad left.
class Sha512 {
 public:
  Sha512();
  ~Sha512();
  Sha512(const Sha512&) = default;
  Sha512& operator=(const Sha512&) = default;

  // Hashes n more bytes (data may be null when n is 0).
  void add(const unsigned char* data, size_t n);
  // Pads the message, writes its digest and wipes the state; the object
  // then starts a new message.
  void finish(unsigned char digest[kSha512DigestBytes]);

 private:
  void restart();

  uint64_t state_[8];
  uint64_t messageBytes_;
  size_t waiting_;
  unsigned char block_[kSha512BlockBytes];
};

// The digest of n bytes in one call.
void sha512(const unsigned char* data, size_t n,
            unsigned char digest[kSha512DigestBytes]);

}  // namespace quarn::detail

#endif  // QUARN_SHA512_H
