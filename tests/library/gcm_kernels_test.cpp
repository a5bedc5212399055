// SPDX-License-Identifier: BSD-2-Clause
// Every GCM set against the portable one over a table of lengths, buffer
// alignments and in place, and against OpenSSL's EVP AES-128-GCM where its
// headers are installed: the ciphertext and tag of a seal, the plaintext of
// an open, and what an open with a changed byte leaves. The known answers
// of the GCM paper are in known_answer_files_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifdef QUARN_TEST_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

#include "bytes.h"
#include "dispatch/active_kernels.h"
#include "kernel_sets.h"
#include "kernels/gcm/aes128_gcm.h"
#include "test_support.h"

namespace {

using quarn::detail::Aes128Gcm;
using quarn::detail::GcmKernels;
using quarn::detail::kGcmTagBytes;
using quarn_test::Bytes;
using quarn_test::randomBytes;

// Around every loop of every set: single blocks and a partial one, one
// register and a few of each width (16, 32, 64 bytes), a group of eight
// registers (128, 256, 512 bytes) and the tail after it, and a full chunk
// of the container, 16 KiB, with its neighbours.
constexpr size_t kLengths[] = {
    0,   1,    15,   16,   17,   31,   32,   33,   47,    63,    64,   65,
    95,  127,  128,  129,  143,  255,  256,  257,  383,   511,   512,  513,
    527, 1023, 1024, 1025, 1535, 4095, 4096, 5000, 16383, 16384, 16385};

// What a set computes for one message.
struct Sealed {
  Bytes ciphertext;
  Bytes tag = Bytes(kGcmTagBytes);
};

Sealed sealOn(const GcmKernels& set, const Bytes& key, const Bytes& nonce,
              const Bytes& plaintext) {
  const Aes128Gcm gcm(set, key.data());
  Sealed s{Bytes(plaintext.size())};
  gcm.seal(nonce.data(), plaintext.data(), plaintext.size(),
           s.ciphertext.data(), s.tag.data());
  return s;
}

class GcmSet : public ::testing::TestWithParam<quarn_test::GcmKernelSet> {
 protected:
  void SetUp() override {
    set_ = GetParam().get();
    if (!set_) GTEST_SKIP() << "this CPU lacks the set";
  }
  const GcmKernels* set_ = nullptr;
  const GcmKernels reference_ =
      quarn::detail::portableGcmKernels(quarn::detail::portableAesKernels());
};

INSTANTIATE_TEST_SUITE_P(
    AllSets, GcmSet, ::testing::ValuesIn(quarn_test::kGcmKernelSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::GcmKernelSet>>);

// Sealing apart at offsets 0..3 of both buffers and in place gives the
// portable set's bytes; opening gives the plaintext back the same ways.
TEST_P(GcmSet, SealsAndOpensAsThePortableSetAtEveryLengthAndAlignment) {
  unsigned int seed = 1;
  for (size_t length : kLengths) {
    const Bytes key = randomBytes(16, ++seed), nonce = randomBytes(12, ++seed),
                plaintext = randomBytes(length, ++seed);
    const Sealed expected = sealOn(reference_, key, nonce, plaintext);
    const Aes128Gcm gcm(*set_, key.data());
    for (size_t from = 0; from < 4; ++from) {
      for (size_t to = 0; to < 4; ++to) {
        SCOPED_TRACE(std::to_string(length) + " bytes, from offset " +
                     std::to_string(from) + " to offset " + std::to_string(to));
        Bytes in(from + length), out(to + length), tag(kGcmTagBytes);
        std::copy(plaintext.begin(), plaintext.end(), in.begin() + from);
        gcm.seal(nonce.data(), in.data() + from, length, out.data() + to,
                 tag.data());
        EXPECT_EQ(Bytes(out.begin() + to, out.end()), expected.ciphertext);
        EXPECT_EQ(tag, expected.tag);
        Bytes opened(from + length);
        ASSERT_TRUE(gcm.open(nonce.data(), out.data() + to, length, tag.data(),
                             opened.data() + from));
        EXPECT_EQ(Bytes(opened.begin() + from, opened.end()), plaintext);
      }
    }
    SCOPED_TRACE(std::to_string(length) + " bytes in place");
    Bytes buffer = plaintext, tag(kGcmTagBytes);
    gcm.seal(nonce.data(), buffer.data(), length, buffer.data(), tag.data());
    EXPECT_EQ(buffer, expected.ciphertext);
    EXPECT_EQ(tag, expected.tag);
    ASSERT_TRUE(gcm.open(nonce.data(), buffer.data(), length, tag.data(),
                         buffer.data()));
    EXPECT_EQ(buffer, plaintext);
  }
}

// A changed bit anywhere (first and last byte of the ciphertext, the tag)
// or another nonce is refused and leaves zeros, apart and in place.
TEST_P(GcmSet, RefusedOpensLeaveOnlyZeros) {
  for (size_t length : {size_t{1}, size_t{100}, size_t{16384}}) {
    const Bytes key = randomBytes(16, 7), nonce = randomBytes(12, 8),
                plaintext = randomBytes(length, 9);
    const Sealed good = sealOn(*set_, key, nonce, plaintext);
    const Aes128Gcm gcm(*set_, key.data());
    struct Change {
      const char* what;
      size_t at;  // in ciphertext || tag || nonce
    };
    const Change changes[] = {{"first byte", 0},
                              {"last byte", length - 1},
                              {"tag", length + 15},
                              {"nonce", length + kGcmTagBytes + 11}};
    for (const Change& change : changes) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::to_string(length) + " bytes, changed " + change.what +
                     (inPlace ? ", in place" : ""));
        Bytes all = good.ciphertext;
        all.insert(all.end(), good.tag.begin(), good.tag.end());
        all.insert(all.end(), nonce.begin(), nonce.end());
        all[change.at] ^= 0x80;
        Bytes out(length, 0x5a);
        unsigned char* to = inPlace ? all.data() : out.data();
        EXPECT_FALSE(gcm.open(all.data() + length + kGcmTagBytes, all.data(),
                              length, all.data() + length, to));
        EXPECT_EQ(Bytes(to, to + length), Bytes(length, 0));
      }
    }
  }
}

// Keys of every kind of hash subkey (top bit set or not: H times x^-1
// folds or not) give the portable set's bytes.
TEST_P(GcmSet, ManyKeysGiveThePortableSetsBytes) {
  const Bytes plaintext = randomBytes(1000, 3);
  for (unsigned int k = 0; k < 64; ++k) {
    const Bytes key = randomBytes(16, 100 + k),
                nonce = randomBytes(12, 200 + k);
    const Sealed expected = sealOn(reference_, key, nonce, plaintext);
    const Sealed actual = sealOn(*set_, key, nonce, plaintext);
    EXPECT_EQ(actual.ciphertext, expected.ciphertext) << "key " << k;
    EXPECT_EQ(actual.tag, expected.tag) << "key " << k;
  }
}

// The 32-bit counter starts at 2 and steps as inc32: a nonce whose last
// bytes are all ones changes only the low word of the counter block.
TEST_P(GcmSet, CounterStepsOnlyItsLowWord) {
  const Bytes key = randomBytes(16, 31), nonce(12, 0xff),
              plaintext = randomBytes(600, 32);
  const Sealed expected = sealOn(reference_, key, nonce, plaintext);
  const Sealed actual = sealOn(*set_, key, nonce, plaintext);
  EXPECT_EQ(actual.ciphertext, expected.ciphertext);
  EXPECT_EQ(actual.tag, expected.tag);
}

#ifdef QUARN_TEST_HAVE_OPENSSL

Sealed sealWithOpenssl(const Bytes& key, const Bytes& nonce,
                       const Bytes& plaintext) {
  Sealed s{Bytes(plaintext.size())};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key.data(),
                               nonce.data()),
            1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, s.ciphertext.data(), &n, plaintext.data(),
                              static_cast<int>(plaintext.size())),
            1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, s.ciphertext.data() + n, &n), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagBytes,
                                s.tag.data()),
            1);
  EVP_CIPHER_CTX_free(ctx);
  return s;
}

TEST_P(GcmSet, SealsAsOpensslDoesAtEveryLength) {
  unsigned int seed = 500;
  for (size_t length : kLengths) {
    SCOPED_TRACE(std::to_string(length) + " bytes");
    const Bytes key = randomBytes(16, ++seed), nonce = randomBytes(12, ++seed),
                plaintext = randomBytes(length, ++seed);
    const Sealed expected = sealWithOpenssl(key, nonce, plaintext);
    const Sealed actual = sealOn(*set_, key, nonce, plaintext);
    EXPECT_EQ(actual.ciphertext, expected.ciphertext);
    EXPECT_EQ(actual.tag, expected.tag);
    Bytes opened(length);
    EXPECT_TRUE(Aes128Gcm(*set_, key.data())
                    .open(nonce.data(), expected.ciphertext.data(), length,
                          expected.tag.data(), opened.data()));
    EXPECT_EQ(opened, plaintext);
  }
}

#else

TEST_P(GcmSet, SealsAsOpensslDoesAtEveryLength) {
  GTEST_SKIP() << "built without OpenSSL's headers";
}

#endif

TEST(GcmSelection, ActiveSetIsOneThisCpuOffers) {
  const GcmKernels& active = quarn::detail::activeGcmKernels();
  bool offered = false;
  for (const quarn_test::GcmKernelSet& set : quarn_test::kGcmKernelSets)
    if (const GcmKernels* k = set.get())
      offered = offered || std::string(k->name) == active.name;
  EXPECT_TRUE(offered) << active.name;
}

}  // namespace
