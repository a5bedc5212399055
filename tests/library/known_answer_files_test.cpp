// SPDX-License-Identifier: BSD-2-Clause
// The known-answer files in tests/data, whose expected values come from
// OpenSSL and hashlib (tests/data/generate.py): every AES case both ways
// through the public interface in both forms and through each kernel set's
// kernels, and the SHA-256 Monte Carlo checkpoints through the public hasher
// and each kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "aes.h"
#include "classes/sha256_internal.h"
#include "kernel_sets.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/gcm/aes128_gcm.h"
#include "kernels/sha256/sha256_kernels.h"
#include "known_answer_records.h"
#include "sha256.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn::detail::Sha256BlocksFn;
using quarn_test::readRecords;
using quarn_test::Record;
using Bytes = std::vector<unsigned char>;

constexpr size_t kBlock = 16;

// --- AES ---------------------------------------------------------------

enum class Mode { ECB, CBC, CFB };

struct AesFile {
  const char* name;
  Mode mode;
};

// The mode beside each name decides which calls a file's cases go through; nothing is read from
// the name itself, so a new file needs its mode given here.
constexpr AesFile kAesFiles[] = {
    {"aes_ecb_gfsbox.txt", Mode::ECB}, {"aes_ecb_keysbox.txt", Mode::ECB},
    {"aes_ecb_varkey.txt", Mode::ECB}, {"aes_ecb_vartxt.txt", Mode::ECB},
    {"aes_ecb_mmt.txt", Mode::ECB},    {"aes_cbc_mmt.txt", Mode::CBC},
    {"aes_cfb128_mmt.txt", Mode::CFB},
};

struct AesCase {
  // A record without an IV gets a block of zeros, so that viaKernels, which passes a chain pointer
  // in every mode, has 16 bytes to point at for ECB too.
  explicit AesCase(const Record& r)
      : key(r.bytes("KEY")),
        iv(r.has("IV") ? r.bytes("IV") : Bytes(kBlock)),
        plaintext(r.bytes("PLAINTEXT")),
        ciphertext(r.bytes("CIPHERTEXT")) {}

  // Any key that is not 16 or 24 bytes long counts as AES-256, so the files must hold keys of 16,
  // 24 or 32 bytes.
  AESKeyLength keyLength() const {
    return key.size() == 16   ? AESKeyLength::AES_128
           : key.size() == 24 ? AESKeyLength::AES_192
                              : AESKeyLength::AES_256;
  }
  // One case serves both ways: input() and output() swap the same two fields, so decrypting starts
  // from the file's ciphertext and not from what an earlier encryption gave.
  const Bytes& input(bool encrypt) const {
    return encrypt ? plaintext : ciphertext;
  }
  const Bytes& output(bool encrypt) const {
    return encrypt ? ciphertext : plaintext;
  }

  Bytes key, iv, plaintext, ciphertext;
};

// The array form returns a raw buffer that the caller must release, and takes the key and IV
// without their lengths, so both have to be long enough for the mode and key size.
Bytes viaArrayForm(Mode mode, bool encrypt, const AesCase& c) {
  AES aes(c.keyLength());
  const Bytes& in = c.input(encrypt);
  const auto n = static_cast<unsigned int>(in.size());
  const unsigned char* key = c.key.data();
  const unsigned char* iv = c.iv.data();
  unsigned char* out = nullptr;
  switch (mode) {
    case Mode::ECB:
      out = encrypt ? aes.EncryptECB(in.data(), n, key)
                    : aes.DecryptECB(in.data(), n, key);
      break;
    case Mode::CBC:
      out = encrypt ? aes.EncryptCBC(in.data(), n, key, iv)
                    : aes.DecryptCBC(in.data(), n, key, iv);
      break;
    case Mode::CFB:
      out = encrypt ? aes.EncryptCFB(in.data(), n, key, iv)
                    : aes.DecryptCFB(in.data(), n, key, iv);
      break;
  }
  // Takes ownership before the copy below, so the array is released with delete[] even if building
  // the vector throws.
  const std::unique_ptr<unsigned char[]> owned(out);
  return Bytes(out, out + n);
}

Bytes viaVectorForm(Mode mode, bool encrypt, const AesCase& c) {
  AES aes(c.keyLength());
  const Bytes& in = c.input(encrypt);
  switch (mode) {
    case Mode::ECB:
      return encrypt ? aes.EncryptECB(in, c.key) : aes.DecryptECB(in, c.key);
    case Mode::CBC:
      return encrypt ? aes.EncryptCBC(in, c.key, c.iv)
                     : aes.DecryptCBC(in, c.key, c.iv);
    case Mode::CFB:
      return encrypt ? aes.EncryptCFB(in, c.key, c.iv)
                     : aes.DecryptCFB(in, c.key, c.iv);
  }
  return {};
}

// Gives a pointer to a member of AesKernels, to be applied to whichever set is under test. CFB
// leaves the switch for the last return, so every path ends in a value.
AesBlockKernel AesKernels::*kernelFor(Mode mode, bool encrypt) {
  switch (mode) {
    case Mode::ECB:
      return encrypt ? &AesKernels::ecbEncrypt : &AesKernels::ecbDecrypt;
    case Mode::CBC:
      return encrypt ? &AesKernels::cbcEncrypt : &AesKernels::cbcDecrypt;
    case Mode::CFB:
      break;
  }
  return encrypt ? &AesKernels::cfbEncrypt : &AesKernels::cfbDecrypt;
}

Bytes viaKernels(const AesKernels& set, Mode mode, bool encrypt,
                 const AesCase& c) {
  // The key length in 32-bit words gives the number of rounds: 16 bytes make nk 4 and 10 rounds,
  // 24 bytes make 6 and 12, 32 bytes make 8 and 14.
  const auto nk = static_cast<unsigned int>(c.key.size() / 4);
  const unsigned int rounds = nk + 6;
  // One round key more than there are rounds, for the one mixed in before the first round: 10
  // rounds take 16 * 11 = 176 bytes.
  Bytes schedule(kBlock * (rounds + 1));
  set.expandKey(c.key.data(), nk, schedule.data());
  const Bytes& in = c.input(encrypt);
  // The kernels count in whole blocks, so a tail shorter than 16 bytes would not be passed on and
  // would stay zero here; the inputs must be multiples of 16.
  Bytes out(in.size());
  // The kernel gets a writable chain pointer, so it works on a copy and the case keeps its IV for
  // the run the other way.
  Bytes chain = c.iv;
  (set.*kernelFor(mode, encrypt))(schedule.data(), rounds, chain.data(),
                                  in.data(), out.data(), in.size() / kBlock);
  return out;
}

// Runs every case of every file both ways through `run`, which names what it
// runs through; stops at the first file with a failure.
template <class Run>
void expectEveryAesCase(Run run) {
  for (const AesFile& file : kAesFiles) {
    for (const Record& record : readRecords(file.name)) {
      // Adds the record's place to any failure reported inside `run`, which is not told which
      // record it has.
      SCOPED_TRACE(record.where);
      const AesCase c(record);
      for (bool encrypt : {true, false})
        run(file.mode, encrypt, c, encrypt ? "encrypt" : "decrypt");
    }
    // Checked after the whole file, so every failing record of that file is reported before the
    // run ends.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(AesKnownAnswerFiles, PublicInterfaceInBothForms) {
  expectEveryAesCase(
      [](Mode mode, bool encrypt, const AesCase& c, const char* way) {
        EXPECT_EQ(viaArrayForm(mode, encrypt, c), c.output(encrypt))
            << way << ", array form";
        EXPECT_EQ(viaVectorForm(mode, encrypt, c), c.output(encrypt))
            << way << ", vector form";
      });
}

class AesKnownAnswerFilesOnSet
    : public ::testing::TestWithParam<quarn_test::AesKernelSet> {};

INSTANTIATE_TEST_SUITE_P(
    AllSets, AesKnownAnswerFilesOnSet,
    ::testing::ValuesIn(quarn_test::kAesKernelSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::AesKernelSet>>);

TEST_P(AesKnownAnswerFilesOnSet, EveryCaseBothWays) {
  const AesKernels* set = GetParam().get();
  // The pointer is null when the CPU lacks the instructions; the skip returns from the test before
  // the set is dereferenced below.
  if (!set)
    GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                 << " kernels";
  expectEveryAesCase(
      [set](Mode mode, bool encrypt, const AesCase& c, const char* way) {
        EXPECT_EQ(viaKernels(*set, mode, encrypt, c), c.output(encrypt)) << way;
      });
}

// --- AES-128-GCM ----------------------------------------------------------

class GcmKnownAnswerFileOnSet
    : public ::testing::TestWithParam<quarn_test::GcmKernelSet> {};

INSTANTIATE_TEST_SUITE_P(
    AllSets, GcmKnownAnswerFileOnSet,
    ::testing::ValuesIn(quarn_test::kGcmKernelSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::GcmKernelSet>>);

// Each case sealed and opened apart and in place; the ciphertext with its
// tag's last bit changed opens to false and all zeros.
TEST_P(GcmKnownAnswerFileOnSet, EveryCaseSealsAndOpens) {
  const quarn::detail::GcmKernels* set = GetParam().get();
  if (!set)
    GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                 << " kernels";
  for (const Record& record : readRecords("gcm_aes128.txt")) {
    SCOPED_TRACE(record.where);
    const Bytes key = record.bytes("KEY"), iv = record.bytes("IV"),
                plaintext = record.bytes("PLAINTEXT"),
                ciphertext = record.bytes("CIPHERTEXT"),
                tag = record.bytes("TAG");
    // The key goes in without a length, so KEY must be the 16 bytes of an AES-128 key.
    const quarn::detail::Aes128Gcm gcm(*set, key.data());
    const size_t n = plaintext.size();

    Bytes sealed(n), sealedTag(kBlock);
    gcm.seal(iv.data(), plaintext.data(), n, sealed.data(), sealedTag.data());
    EXPECT_EQ(sealed, ciphertext);
    EXPECT_EQ(sealedTag, tag);
    Bytes inPlace = plaintext;
    gcm.seal(iv.data(), inPlace.data(), n, inPlace.data(), sealedTag.data());
    EXPECT_EQ(inPlace, ciphertext) << "in place";
    EXPECT_EQ(sealedTag, tag) << "in place";

    // Filled with a value other than zero, so an open that returned true but wrote nothing would
    // not pass for a plaintext of zeros.
    Bytes opened(n, 0xa5);
    EXPECT_TRUE(
        gcm.open(iv.data(), ciphertext.data(), n, tag.data(), opened.data()));
    EXPECT_EQ(opened, plaintext);
    // Starts from the ciphertext that the in-place seal above left in this buffer, so it has to
    // come after that seal.
    EXPECT_TRUE(
        gcm.open(iv.data(), inPlace.data(), n, tag.data(), inPlace.data()));
    EXPECT_EQ(inPlace, plaintext) << "in place";

    Bytes forged = tag;
    // Flips the lowest bit of the last byte, the smallest change a tag can have: 0x3c becomes
    // 0x3d.
    forged.back() ^= 1;
    // `opened` still holds the plaintext from the good open, so finding zeros afterwards shows
    // that the refused open overwrote it.
    EXPECT_FALSE(gcm.open(iv.data(), ciphertext.data(), n, forged.data(),
                          opened.data()));
    EXPECT_EQ(opened, Bytes(n, 0)) << "a refused open leaves zeros";
  }
}

// --- SHA-256 Monte Carlo -------------------------------------------------

using Digest = std::array<unsigned char, SHA256::HashBytes>;
// Three digests of 32 bytes, 96 in all: the length of each Monte Carlo message.
constexpr size_t kMonteCarloMessage = 3 * SHA256::HashBytes;

// The checkpoints of the Monte Carlo procedure from the file's seed, each
// message hashed by `hash`.
template <class Hash>
void expectMonteCarloCheckpoints(Hash hash) {
  const std::vector<Record> records = readRecords("sha256_monte.txt");
  // Must come before records[0] is read; a failed ASSERT returns from this function.
  ASSERT_FALSE(records.empty());
  const Bytes seedBytes = records[0].bytes("SEED");
  ASSERT_EQ(seedBytes.size(), SHA256::HashBytes);
  Digest seed;
  std::copy(seedBytes.begin(), seedBytes.end(), seed.begin());

  for (size_t r = 1; r < records.size(); ++r) {
    // md holds MD(i-3), MD(i-2), MD(i-1) back to back: the next message.
    unsigned char md[kMonteCarloMessage];
    // The first message of a checkpoint is the seed three times over.
    for (size_t k = 0; k < 3; ++k)
      std::copy(seed.begin(), seed.end(), md + k * SHA256::HashBytes);
    // From 3 to 1002 makes 1000 hashes per checkpoint; the index starts at 3 because the three
    // copies of the seed count as digests 0 to 2.
    for (int i = 3; i <= 1002; ++i) {
      Digest next;
      hash(md, next.data());
      // Drops the oldest digest by moving bytes 32 to 95 down to 0. The ranges overlap, which
      // std::copy allows because the destination starts before the source. The hash has already
      // read the message, and its result waits in `next`.
      std::copy(md + SHA256::HashBytes, md + kMonteCarloMessage, md);
      std::copy(next.begin(), next.end(), md + 2 * SHA256::HashBytes);
    }
    // The last digest is both this checkpoint's value and the seed of the next one.
    std::copy(md + 2 * SHA256::HashBytes, md + kMonteCarloMessage,
              seed.begin());
    // Stops at the first mismatch, since every later checkpoint is derived from this one.
    ASSERT_EQ(Bytes(seed.begin(), seed.end()), records[r].bytes("MD"))
        << records[r].where;
  }
  // Catches a file cut short, which the loop alone would accept: with just the seed record it
  // would check nothing.
  EXPECT_EQ(records.size(), 101u) << "a seed and 100 checkpoints";
}

TEST(Sha256MonteCarloFile, PublicHasher) {
  SHA256 hasher;
  expectMonteCarloCheckpoints(
      [&hasher](const unsigned char* message, unsigned char* digest) {
        // One hasher serves every message, so it must be reset or the previous message's bytes
        // would count towards this digest.
        hasher.reset();
        hasher.add(message, kMonteCarloMessage);
        hasher.getHash(digest);
      });
}

class Sha256MonteCarloFileOnKernel
    : public ::testing::TestWithParam<quarn_test::Sha256Kernel> {};

INSTANTIATE_TEST_SUITE_P(
    AllKernels, Sha256MonteCarloFileOnKernel,
    ::testing::ValuesIn(quarn_test::kSha256Kernels),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::Sha256Kernel>>);

TEST_P(Sha256MonteCarloFileOnKernel, EveryCheckpoint) {
  const Sha256BlocksFn compress = GetParam().get();
  if (!compress)
    GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                 << " kernel";
  expectMonteCarloCheckpoints(
      [compress](const unsigned char* message, unsigned char* digest) {
        SHA256 hasher;
        SHA256Internal::add(hasher, message, kMonteCarloMessage, compress);
        // 96 bytes are one full 64-byte block and 32 bytes over, so the state is not the digest
        // until this step has taken in the rest; it must run after add and before hashState.
        SHA256Internal::processBuffer(hasher, compress);
        const auto words = SHA256Internal::hashState(hasher);
        // Writes each state word with its highest byte first, as SHA-256 orders a digest: the
        // shifts 24, 16, 8 and 0 turn 0x01020304 into 01 02 03 04.
        for (size_t i = 0; i < words.size(); ++i)
          for (size_t b = 0; b < 4; ++b)
            digest[4 * i + b] =
                static_cast<unsigned char>(words[i] >> (24 - 8 * b));
      });
}

}  // namespace
