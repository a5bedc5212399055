// SPDX-License-Identifier: BSD-2-Clause
// SHA-512, HMAC-SHA-512 and HKDF-Expand: the known answers of tests/data
// (the FIPS 180-4 examples, RFC 4231's cases, HKDF-Expand from an
// independent Expand), each through every way of giving the bytes, and
// where OpenSSL is at hand, random inputs against its HMAC and HKDF.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "derivation/hkdf_expand.h"
#include "derivation/hmac_sha512.h"
#include "derivation/sha512.h"
#include "known_answer_records.h"
#include "test_support.h"

#ifdef QUARN_TEST_HAVE_OPENSSL
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#endif

namespace {

using quarn::detail::BytePiece;
using quarn::detail::HmacSha512;
using quarn::detail::HmacSha512Key;
using quarn::detail::kHkdfSha512MaxBytes;
using quarn::detail::kHmacSha512Bytes;
using quarn::detail::kSha512DigestBytes;
using quarn::detail::Sha512;
using quarn_test::Bytes;
using quarn_test::readRecords;
using quarn_test::Record;

// stoul reads the field as decimal and throws when it holds no number, so a malformed record ends
// the test with an error and is not taken as 0.
size_t numberField(const Record& record, const char* name) {
  return std::stoul(record.fields.at(name));
}

// Piece lengths to feed a message in: each in turn, over and over.
const std::vector<std::vector<size_t>> kPieceCycles = {
    {1}, {127}, {128}, {129}, {5, 200, 0, 64}};

// Works for any Hash with add(pointer, length), here both Sha512 and HmacSha512. With the cycle
// {5, 200, 0, 64} a 300-byte message goes in as 5, 200, 0, 64, 5 and 26 bytes. A cycle needs at
// least one nonzero length, or the loop never ends; an empty message makes no add() call at all.
template <class Hash>
void addInPieces(Hash& hash, const Bytes& message,
                 const std::vector<size_t>& cycle) {
  size_t done = 0;
  for (size_t i = 0; done < message.size(); ++i) {
    const size_t n = std::min(cycle[i % cycle.size()], message.size() - done);
    hash.add(message.data() + done, n);
    done += n;
  }
}

Bytes sha512Digest(const Bytes& message) {
  Bytes digest(kSha512DigestBytes);
  quarn::detail::sha512(message.data(), message.size(), digest.data());
  return digest;
}

TEST(Sha512KnownAnswers, FipsExamplesAndPaddingEdgesInAnyPieces) {
  for (const Record& record : readRecords("sha512.txt")) {
    SCOPED_TRACE(record.where);
    Bytes message;
    const Bytes unit = record.bytes("MESSAGE");
    // REPEAT keeps long messages short in the data file; a count of 0 leaves the message empty.
    for (size_t i = numberField(record, "REPEAT"); i > 0; --i)
      message.insert(message.end(), unit.begin(), unit.end());
    const Bytes expected = record.bytes("DIGEST");

    EXPECT_EQ(sha512Digest(message), expected) << "one call";
    // SHA-512 works on 128-byte blocks. Pieces of 127 and 129 bytes move the piece edge through
    // the block, 128 keeps to it, and the mixed cycle adds an empty piece and one longer than a
    // block.
    for (const auto& cycle : kPieceCycles) {
      Sha512 hash;
      addInPieces(hash, message, cycle);
      Bytes digest(kSha512DigestBytes);
      hash.finish(digest.data());
      EXPECT_EQ(digest, expected) << "pieces of " << cycle[0] << "...";
    }
  }
}

// finish() starts the next message: a hasher used again gives the digest
// of its new message alone, not one that carries the first.
TEST(Sha512, FinishStartsAFreshMessage) {
  // 300 bytes are two full blocks and 44 bytes over, so leftover buffered bytes, a running length
  // or a chaining state that survived finish() would each change the second digest.
  const Bytes first = quarn_test::randomBytes(300, 1);
  const Bytes second = quarn_test::randomBytes(77, 2);
  Sha512 hash;
  Bytes digest(kSha512DigestBytes);
  hash.add(first.data(), first.size());
  hash.finish(digest.data());
  hash.add(second.data(), second.size());
  // Overwrites the first digest, so the comparison below sees the second message only.
  hash.finish(digest.data());
  EXPECT_EQ(digest, sha512Digest(second));
}

TEST(HmacSha512KnownAnswers, Rfc4231AndKeysAroundABlock) {
  for (const Record& record : readRecords("hmac_sha512.txt")) {
    SCOPED_TRACE(record.where);
    const Bytes key = record.bytes("KEY");
    const Bytes data = record.bytes("DATA");
    const Bytes expected = record.bytes("MAC");  // maybe cut short

    Bytes mac(kHmacSha512Bytes);
    quarn::detail::hmacSha512(key.data(), key.size(), data.data(), data.size(),
                              mac.data());
    // Only as many bytes as the record gives are compared: a 16-byte MAC checks the first 16 of
    // the 64. A record must not give more than 64, or the range would run past the end of mac.
    EXPECT_EQ(Bytes(mac.begin(), mac.begin() + expected.size()), expected)
        << "one call";

    // Two messages from one prepared key: the key's states stay as its
    // pads left them.
    const HmacSha512Key prepared(key.data(), key.size());
    for (const auto& cycle : kPieceCycles) {
      // Each cycle starts a new HMAC from the same prepared key, so a pass that altered the key
      // would spoil the next one.
      HmacSha512 hmac(prepared);
      addInPieces(hmac, data, cycle);
      hmac.finish(mac.data());
      EXPECT_EQ(Bytes(mac.begin(), mac.begin() + expected.size()), expected)
          << "pieces of " << cycle[0] << "...";
    }
  }
}

Bytes expand(const Bytes& prk, std::initializer_list<BytePiece> info,
             size_t length) {
  Bytes okm(length);
  quarn::detail::hkdfExpandSha512(prk.data(), prk.size(), info, okm.data(),
                                  length);
  return okm;
}

TEST(HkdfExpandSha512KnownAnswers, EveryLengthAndEverySplitOfTheInfo) {
  for (const Record& record : readRecords("hkdf_sha512_expand.txt")) {
    SCOPED_TRACE(record.where);
    const Bytes prk = record.bytes("PRK");
    const Bytes info = record.bytes("INFO");
    const size_t length = numberField(record, "L");
    const Bytes expected = record.bytes("OKM");

    EXPECT_EQ(expand(prk, {{info.data(), info.size()}}, length), expected);
    // The cut runs from 0 to the full size inclusive, so the head and the tail are each empty
    // once; 10 bytes of info give 11 cuts.
    for (size_t cut = 0; cut <= info.size(); ++cut) {
      const BytePiece head{info.data(), cut};
      const BytePiece tail{info.data() + cut, info.size() - cut};
      // The null, zero-length piece in the middle must add nothing to the info.
      EXPECT_EQ(expand(prk, {head, {nullptr, 0}, tail}, length), expected)
          << "info cut at " << cut;
      // Leaves the whole test, remaining records included, at the first failure, since one fault
      // would otherwise be reported again for nearly every cut.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(HkdfExpandSha512, RefusesMoreThan255Blocks) {
  const Bytes prk(16, 7);
  // One byte over the limit, so the refused length is still backed by real memory. HKDF numbers
  // its blocks in a single byte starting at 1, which allows 255 blocks of 64 bytes, 16320 in all.
  Bytes okm(kHkdfSha512MaxBytes + 1);
  EXPECT_THROW(quarn::detail::hkdfExpandSha512(prk.data(), prk.size(), {},
                                               okm.data(), okm.size()),
               std::length_error);
  // The limit itself must be accepted, which pins the boundary from both sides.
  EXPECT_NO_THROW(quarn::detail::hkdfExpandSha512(
      prk.data(), prk.size(), {}, okm.data(), kHkdfSha512MaxBytes));
}

#ifdef QUARN_TEST_HAVE_OPENSSL

Bytes opensslHmac(const Bytes& key, const Bytes& data) {
  Bytes mac(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  // OpenSSL takes a null key pointer for an empty key as "no key given".
  static const unsigned char kNoByte = 0;
  if (!HMAC(EVP_sha512(), key.empty() ? &kNoByte : key.data(),
            static_cast<int>(key.size()), data.data(), data.size(), mac.data(),
            &n))
    throw std::runtime_error("OpenSSL's HMAC failed");
  // Cut to the length OpenSSL reports, so the caller's comparison covers the length as well as the
  // bytes.
  mac.resize(n);
  return mac;
}

// Expand-only mode makes OpenSSL take the key as the finished PRK, with no extract step. The
// length must be at least 1, because EVP_PKEY_derive given a null output buffer only reports a
// size.
Bytes opensslExpand(const Bytes& prk, const Bytes& info, size_t length) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  Bytes okm(length);
  size_t n = length;
  // The context must be initialised for derivation before its parameters are set, and the chain
  // stops at the first call that fails. These calls signal failure by 0 or a negative value, hence
  // the tests for > 0. n goes in as the buffer's size and comes back as the bytes written.
  const bool done =
      ctx && EVP_PKEY_derive_init(ctx) > 0 &&
      EVP_PKEY_CTX_set_hkdf_mode(ctx, EVP_PKEY_HKDEF_MODE_EXPAND_ONLY) > 0 &&
      EVP_PKEY_CTX_set_hkdf_md(ctx, EVP_sha512()) > 0 &&
      EVP_PKEY_CTX_set1_hkdf_key(ctx, prk.data(),
                                 static_cast<int>(prk.size())) > 0 &&
      EVP_PKEY_CTX_add1_hkdf_info(ctx, info.data(),
                                  static_cast<int>(info.size())) > 0 &&
      EVP_PKEY_derive(ctx, okm.data(), &n) > 0 && n == length;
  // Freed before the throw, so the failure path does not leak it; a null context is accepted here.
  EVP_PKEY_CTX_free(ctx);
  if (!done) throw std::runtime_error("OpenSSL's HKDF-Expand failed");
  return okm;
}

TEST(DerivationAgainstOpenssl, HmacOfRandomKeysAndMessages) {
  // A fixed seed makes each run draw the same inputs, so a mismatch can be reproduced.
  std::mt19937 rng(512);
  for (int i = 0; i < 400; ++i) {
    // Lengths 0 to 299 take in the empty key and keys beyond the 128-byte block, which HMAC hashes
    // first.
    const Bytes key = quarn_test::randomBytes(rng() % 300, rng);
    const Bytes data = quarn_test::randomBytes(rng() % 700, rng);
    Bytes mac(kHmacSha512Bytes);
    quarn::detail::hmacSha512(key.data(), key.size(), data.data(), data.size(),
                              mac.data());
    ASSERT_EQ(mac, opensslHmac(key, data))
        << key.size() << "-byte key, " << data.size() << "-byte message";
  }
}

TEST(DerivationAgainstOpenssl, HkdfExpandOfRandomKeysInfosAndLengths) {
  std::mt19937 rng(5869);
  for (int i = 0; i < 300; ++i) {
    const Bytes prk = quarn_test::randomBytes(1 + rng() % 200, rng);
    // OpenSSL 3.0 takes at most 1024 bytes of info.
    const Bytes info = quarn_test::randomBytes(rng() % 1025, rng);
    // Every tenth round may ask for any length up to the limit; the others stay within 300 bytes,
    // at most five blocks. The 1 + keeps the length from being zero.
    const size_t length = 1 + rng() % (i % 10 == 0 ? kHkdfSha512MaxBytes : 300);
    ASSERT_EQ(expand(prk, {{info.data(), info.size()}}, length),
              opensslExpand(prk, info, length))
        << prk.size() << "-byte key, " << info.size()
        << "-byte info, L = " << length;
  }
}

#else

// The same test names as in the OpenSSL build, so a build without the headers reports them as
// skipped and they do not vanish from the results.
TEST(DerivationAgainstOpenssl, HmacOfRandomKeysAndMessages) {
  GTEST_SKIP() << "built without OpenSSL's headers (libssl-dev)";
}

TEST(DerivationAgainstOpenssl, HkdfExpandOfRandomKeysInfosAndLengths) {
  GTEST_SKIP() << "built without OpenSSL's headers (libssl-dev)";
}

#endif

}  // namespace
