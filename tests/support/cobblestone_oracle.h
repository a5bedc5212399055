// SPDX-License-Identifier: BSD-2-Clause
// The authenticated container (Cobblestone-128: the chunked-encryption
// scheme with HKDF-Expand over HMAC-SHA-512 and AES-128-GCM) written out
// plainly from its rules, as the oracle the library's seals and opens are
// held against. It is built on OpenSSL (EVP AES-128-GCM, HMAC-SHA-512) and
// its own HKDF-Expand over that HMAC, so that none of the library's
// primitives checks itself. Without OpenSSL's development files the oracle
// is not built: kHaveCobblestoneOracle is false, and the tests that need it
// skip (QUARN_SKIP_WITHOUT_ORACLE).
//
// The rules, as the oracle applies them:
//  - Keys: HKDF-Expand(PRK = the 16-byte input key, info, 60) with
//    HMAC-SHA-512, info = "c2sp.org/chunked-encryption@v1+" ||
//    "AEAD_AES_128_GCM" || 0x00 || salt (24) || context; the 60 bytes are
//    the GCM key (16), the base nonce (12), the commitment (32).
//  - Chunks of 16384 plaintext bytes; the last is shorter, maybe empty.
//    Chunk i under the nonce base XOR i (12 bytes, big-endian), empty AAD.
//  - Layout: salt || commitment || each chunk's ciphertext and 16-byte tag.
//  - Opening: a length below 56 is no message; then the commitment is
//    checked (a stream meets it before it knows the length); then a length
//    56 + 16400k + r with 0 < r < 16 is no message and 56 + 16400k a
//    truncated one; then every chunk's tag. A full chunk whose tag fails
//    but whose first r bytes, r being the length the message's final chunk
//    has, open as that final chunk tells a message with bytes after its
//    end (kExtended).
#ifndef QUARN_TESTS_COBBLESTONE_ORACLE_H
#define QUARN_TESTS_COBBLESTONE_ORACLE_H

#include <cstddef>
#include <cstdint>

#include "bytes.h"

namespace quarn_test::cobblestone {

#ifdef QUARN_TEST_HAVE_OPENSSL
constexpr bool kHaveCobblestoneOracle = true;
#else
constexpr bool kHaveCobblestoneOracle = false;
#endif

constexpr size_t kKeyBytes = 16;
constexpr size_t kSaltBytes = 24;
constexpr size_t kCommitmentBytes = 32;
constexpr size_t kHeaderBytes = kSaltBytes + kCommitmentBytes;  // 56
constexpr size_t kChunkBytes = 16384;
constexpr size_t kTagBytes = 16;
constexpr size_t kSealedChunkBytes = kChunkBytes + kTagBytes;  // 16400

// Where chunk k's ciphertext starts in a message.
constexpr uint64_t chunkOffset(uint64_t k) {
  return kHeaderBytes + kSealedChunkBytes * k;
}
// The length of the message of a payload of n bytes: one chunk more than
// the full chunks it holds.
constexpr uint64_t sealedLength(uint64_t n) {
  return kHeaderBytes + n + kTagBytes * (n / kChunkBytes + 1);
}

struct DerivedKeys {
  Bytes aeadKey;     // 16
  Bytes baseNonce;   // 12
  Bytes commitment;  // 32
};

// RFC 5869's Expand step over HMAC with the digest named as OpenSSL names
// it ("SHA512", "SHA256"): the oracle's own, checked against RFC 5869's
// answers and OpenSSL's HKDF.
Bytes hkdfExpand(const char* digest, const Bytes& prk, const Bytes& info,
                 size_t length);

DerivedKeys deriveKeys(const Bytes& inputKey, const Bytes& salt,
                       const Bytes& context);

// The message of `payload` under the input key, with the salt given (a real
// seal draws it at random).
Bytes seal(const Bytes& inputKey, const Bytes& salt, const Bytes& context,
           const Bytes& payload);

enum class Outcome {
  kOpened,
  kInvalidLength,  // a length no message has
  kTruncated,      // its final chunk is full, or it has none
  kMismatch,       // the commitment or a chunk's tag did not match
  kExtended,       // a whole message, then more bytes
};

struct Opened {
  Outcome outcome;
  Bytes payload;  // when kOpened
};

Opened open(const Bytes& inputKey, const Bytes& context, const Bytes& message);

}  // namespace quarn_test::cobblestone

#ifdef QUARN_TEST_HAVE_OPENSSL
#define QUARN_SKIP_WITHOUT_ORACLE() static_cast<void>(0)
#else
#define QUARN_SKIP_WITHOUT_ORACLE()                                \
  GTEST_SKIP() << "no OpenSSL development files (libssl-dev): no " \
                  "authenticated-container oracle"
#endif

#endif  // QUARN_TESTS_COBBLESTONE_ORACLE_H
