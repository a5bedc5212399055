// SPDX-License-Identifier: BSD-2-Clause
// Streaming SHA-256 hasher (FIPS 180-4).
//
// Feed a message in pieces of any size with add(); read its digest at any
// point with getHash(), as 32 raw bytes or 64 lowercase hex characters.
// Reading the digest leaves the hasher exactly as it was, so more bytes may
// follow. The hasher holds no pointer and owns no heap memory; copying it
// copies the stream, and the copy continues independently. One object serves
// one call at a time; separate objects may be used in parallel.
//
// quarn_sha256_many (and quarn::sha256Many) hash many whole messages in one
// call; this header declares it for C too.
#ifndef QUARN_SHA256_H
#define QUARN_SHA256_H

#include "compressor.h"

#ifdef __cplusplus
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

extern "C" {
#endif  // __cplusplus

// ---- Many messages at once ----

// The most messages one quarn_sha256_many call takes, and the longest
// message (FIPS 180-4: fewer than 2^64 bits).
#define QUARN_SHA256_MANY_MAX_COUNT (UINT64_C(1) << 58)
#define QUARN_SHA256_MAX_MESSAGE ((UINT64_C(1) << 61) - 1)

// Hashes count whole messages, messages[i] of lengths[i] bytes, into the 32
// bytes at digests + 32 i: each digest exactly the SHA256 class's of that
// message. Where the CPU allows, several messages are hashed side by side
// (two SHA-NI streams, 8 AVX2 or 16 AVX-512 lanes); messages of any lengths
// may be mixed. A message pointer may be null when its length is 0.
// Checks, in this order, before anything is written: QUARN_NULL_POINTER
// (messages, lengths or digests null with count not 0), QUARN_OUT_OF_RANGE
// (count above QUARN_SHA256_MANY_MAX_COUNT, or an array that runs past the
// end of the address space), QUARN_NULL_POINTER (a null message of length
// not 0), QUARN_OUT_OF_RANGE (a length above QUARN_SHA256_MAX_MESSAGE, or a
// message that runs past the end of the address space), QUARN_OVERLAP (the
// count * 32 bytes of digests overlap a message or either array). Messages
// may overlap each
// other. Returns QUARN_OK otherwise; count 0 writes nothing. Any number of
// threads may call it at once.
QUARN_API int quarn_sha256_many(const Byte* const* messages,
                                const uint64_t* lengths, uint64_t count,
                                Byte* digests);

#ifdef __cplusplus
}  // extern "C"

namespace quarn {

// One digest of quarn::sha256Many.
using Sha256Digest = std::array<unsigned char, 32>;

// The digests of a range of messages, each an object with data() and size()
// over contiguous bytes (std::vector<unsigned char>, std::string,
// std::string_view, std::span<const unsigned char>, ...), in order. Throws
// std::invalid_argument naming the failing status's text (none is
// expected from contiguous objects), std::bad_alloc when the vectors cannot
// be had.
template <class Messages>
std::vector<Sha256Digest> sha256Many(const Messages& messages) {
  std::vector<const Byte*> pointers;
  std::vector<uint64_t> lengths;
  for (const auto& message : messages) {
    pointers.push_back(reinterpret_cast<const Byte*>(message.data()));
    lengths.push_back(message.size() * sizeof *message.data());
  }
  std::vector<Sha256Digest> digests(pointers.size());
  Error::check(
      quarn_sha256_many(pointers.data(), lengths.data(), pointers.size(),
                        digests.empty() ? nullptr : digests[0].data()));
  return digests;
}

}  // namespace quarn
#endif  // __cplusplus

#endif  // QUARN_SHA256_H
