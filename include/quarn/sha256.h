// SPDX-License-Identifier: BSD-2-Clause
// Streaming SHA-256 hasher (FIPS 180-4).
//
// Feed a message in pieces of any size with add(); read its digest at any
// point with getHash(), as 32 raw bytes or 64 lowercase hex characters.
// Reading the digest leaves the hasher exactly as it was, so more bytes may
// follow. The hasher holds no pointer and owns no heap memory; copying it
// copies the stream, and the copy continues independently. One object serves
// one call at a time; separate objects may be used in parallel.
#ifndef QUARN_SHA256_H
#define QUARN_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef QUARN_API
#define QUARN_API __attribute__((visibility("default")))
#endif

class QUARN_API SHA256 {
 public:
  enum : unsigned int {
    BlockSize = 512 / 8,  // bytes of one block
    HashBytes = 256 / 8   // bytes of a digest
  };

  // A new hasher holds the empty message.
  SHA256();

  // Hashes exactly these bytes from scratch and returns the hex digest; the
  // hasher then holds them as its current message, so add() extends them.
  std::string operator()(const void* data, size_t numBytes);
  // As above for all text.size() bytes of the string, zero bytes included.
  std::string operator()(const std::string& text);

  // Appends numBytes bytes at data (any alignment) to the current message;
  // data may be null when numBytes is 0.
  void add(const void* data, size_t numBytes);

  // The digest of the current message as 64 lowercase hex characters.
  std::string getHash();
  // Writes the 32-byte digest of the current message to buffer, which has
  // room for HashBytes bytes.
  void getHash(unsigned char* buffer);

  // Starts a new, empty message.
  void reset();

 private:
  enum : unsigned int { HashValues = HashBytes / 4 };  // 32-bit state words

  // Compresses the 64 bytes at data (any alignment) into m_hash.
  void processBlock(const void* data);
  // Pads the waiting bytes and compresses the final block(s) into m_hash;
  // the counters and the waiting bytes stay as they are.
  void processBuffer();

  uint64_t m_numBytes;          // bytes compressed into m_hash so far
  size_t m_bufferSize;          // bytes waiting in m_buffer, below 64
  uint8_t m_buffer[BlockSize];  // the waiting bytes, then scratch space
  uint32_t m_hash[HashValues];  // running hash state H0..H7

  // The block kernels and the tests reach the internals through this seam;
  // it is not part of the public interface.
  friend struct SHA256Internal;
};

// The same class under quarn's own namespace. OpenSSL's <openssl/sha.h>
// declares a function SHA256, which hides this class's global name in
// declarations such as `SHA256 h;`; `quarn::SHA256 h;` (or `class SHA256 h;`)
// names the class beside it. The alias names the class as `class ::SHA256`
// so that it holds when that function is declared first.
namespace quarn {
using SHA256 = class ::SHA256;
}  // namespace quarn

#endif  // QUARN_SHA256_H
