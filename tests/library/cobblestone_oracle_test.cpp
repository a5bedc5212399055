// SPDX-License-Identifier: BSD-2-Clause
// The authenticated-container oracle checked on its own before the library
// is held against it: its HKDF-Expand against RFC 5869's answer and
// OpenSSL's HKDF, and its reading of lengths.
#include <gtest/gtest.h>

#ifdef QUARN_TEST_HAVE_OPENSSL
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#endif

#include <string>

#include "bytes.h"
#include "cobblestone_oracle.h"

namespace quarn_test::cobblestone {
namespace {

// RFC 5869, A.1: the PRK and OKM of the first SHA-256 case.
TEST(CobblestoneOracle, HkdfExpandGivesTheRfcAnswer) {
  QUARN_SKIP_WITHOUT_ORACLE();
  const Bytes prk = fromHex(
      "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
  const Bytes info = fromHex("f0f1f2f3f4f5f6f7f8f9");
  EXPECT_EQ(toHex(hkdfExpand("SHA256", prk, info, 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf"
            "34007208d5b887185865");
}

#ifdef QUARN_TEST_HAVE_OPENSSL
Bytes opensslExpand(const Bytes& prk, const Bytes& info, size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* c = EVP_KDF_CTX_new(kdf);
  int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                        const_cast<unsigned char*>(prk.data()),
                                        prk.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                        const_cast<unsigned char*>(info.data()),
                                        info.size()),
      OSSL_PARAM_construct_end()};
  Bytes out(length);
  const int ok = EVP_KDF_derive(c, out.data(), out.size(), params);
  EVP_KDF_CTX_free(c);
  EVP_KDF_free(kdf);
  if (ok != 1) throw std::runtime_error("EVP_KDF_derive");
  return out;
}

// Lengths within one SHA-512 output, at it, and past it.
TEST(CobblestoneOracle, HkdfExpandAgreesWithOpenSsl) {
  const Bytes prk = fromHex("000102030405060708090a0b0c0d0e0f");
  for (size_t infoBytes : {0, 1, 79, 128, 300})
    for (size_t length : {1, 60, 64, 65, 200}) {
      Bytes info(infoBytes);
      for (size_t i = 0; i < infoBytes; ++i)
        info[i] = static_cast<unsigned char>(i * 7 + 1);
      EXPECT_EQ(toHex(hkdfExpand("SHA512", prk, info, length)),
                toHex(opensslExpand(prk, info, length)))
          << "info " << infoBytes << " bytes, " << length << " out";
    }
}
#endif

// What the length decides once the commitment has matched, and that a
// seal opens back.
TEST(CobblestoneOracle, LengthsAndRoundTrip) {
  QUARN_SKIP_WITHOUT_ORACLE();
  const Bytes key(kKeyBytes, 0x42);
  const Bytes salt(kSaltBytes, 0x17);
  const Bytes context = {'c', 't', 'x'};
  const Bytes empty = seal(key, salt, context, Bytes());
  const auto ofLength = [&](size_t n) {
    Bytes m = empty;
    m.resize(n, 0);
    return m;
  };
  struct Case {
    uint64_t length;
    Outcome outcome;
  };
  const Case cases[] = {
      {0, Outcome::kInvalidLength},
      {55, Outcome::kInvalidLength},
      {56, Outcome::kTruncated},
      {57, Outcome::kInvalidLength},
      {71, Outcome::kInvalidLength},
      {56 + 16400, Outcome::kTruncated},
      {56 + 16400 + 15, Outcome::kInvalidLength},
      // The empty message's final chunk, then more: it ends where it did.
      {56 + 16400 + 16, Outcome::kExtended},
      {56 + 16400 + 17, Outcome::kMismatch},
  };
  for (const Case& c : cases)
    EXPECT_EQ(open(key, context, ofLength(c.length)).outcome, c.outcome)
        << c.length << " bytes";
  EXPECT_EQ(open(key, Bytes(), ofLength(57)).outcome, Outcome::kMismatch);
  for (uint64_t n : {0, 1, 16383, 16384, 16385, 40000}) {
    Bytes payload(n);
    for (uint64_t i = 0; i < n; ++i)
      payload[i] = static_cast<unsigned char>(i * 31);
    const Bytes message = seal(key, salt, context, payload);
    EXPECT_EQ(message.size(), sealedLength(n));
    const Opened opened = open(key, context, message);
    EXPECT_EQ(opened.outcome, Outcome::kOpened) << n;
    EXPECT_EQ(opened.payload, payload) << n;
    EXPECT_EQ(open(key, Bytes(), message).outcome, Outcome::kMismatch) << n;
  }
}

}  // namespace
}  // namespace quarn_test::cobblestone
