// SPDX-License-Identifier: BSD-2-Clause
// Which kernels ran: for every AES and SHA-256 set this CPU offers and the
// emulated ones, a key install, a seal, an open, each AES mode in both
// forms, the SHA256 class and the portable GCM set are shown to have gone
// through that set's kernels and no other, and to give the bytes of the
// reference. And without a set named, through the sets the selection chose,
// an AES-128-GCM key through the GCM set it chose.
//
// This program is built with a selection whose answers are renamed
// (renamed_selection.h); the answers the layers above ask for are given
// here, as a table that records each call before handing it on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "aes.h"
#include "aes_mode_definition.h"
#include "aes_operations.h"
#include "bytes.h"
#include "compressor.h"
#include "dispatch/active_kernels.h"
#include "kernel_sets.h"
#include "kernels/gcm/aes128_gcm.h"
#include "reference_container.h"
#include "sha256.h"
#include "test_support.h"

namespace quarn::detail {

// The selection's own answers, under the names renamed_selection.h gives.
const AesKernels& selectedAesKernels();
Sha256BlocksFn selectedSha256Blocks();
const GcmKernels& selectedGcmKernels();

}  // namespace quarn::detail

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn::detail::AesSpan;
using quarn::detail::AesSpanKernel;
using quarn::detail::GcmKernels;
using quarn::detail::GcmKeyState;
using quarn::detail::Sha256BlocksFn;
using quarn_test::Bytes;

// One kernel call as the layers above made it.
struct KernelCall {
  const void* set;  // the AES set, or the SHA-256 kernel, that ran it
  AesBlockKernel AesKernels::*block;  // both nullptr: the key expansion
  AesSpanKernel AesKernels::*spans = nullptr;
  bool operator==(const KernelCall& o) const {
    return set == o.set && block == o.block && spans == o.spans;
  }
};

std::vector<KernelCall> calls;
const AesKernels* namedAesSet = nullptr;  // nullptr: the selection's
Sha256BlocksFn namedSha256Kernel = nullptr;
const AesKernels* aesTarget = nullptr;
Sha256BlocksFn sha256Target = nullptr;

void recordExpandKey(const unsigned char* key, unsigned int nk,
                     unsigned char* roundKeys) {
  calls.push_back({aesTarget, nullptr});
  aesTarget->expandKey(key, nk, roundKeys);
}

template <AesBlockKernel AesKernels::*Kernel>
void recordBlocks(const unsigned char* roundKeys, unsigned int rounds,
                  unsigned char chain[16], const unsigned char* in,
                  unsigned char* out, size_t blocks) {
  calls.push_back({aesTarget, Kernel});
  (aesTarget->*Kernel)(roundKeys, rounds, chain, in, out, blocks);
}

template <AesSpanKernel AesKernels::*Kernel>
void recordSpans(quarn::detail::AesSpanKeys keys, unsigned int rounds,
                 const AesSpan* spans, size_t count,
                 quarn::detail::AesSpanFollowUp followUp, void* context) {
  calls.push_back({aesTarget, nullptr, Kernel});
  (aesTarget->*Kernel)(keys, rounds, spans, count, followUp, context);
}

const AesKernels kRecordingAesKernels = {
    "recording",
    recordExpandKey,
    recordBlocks<&AesKernels::ecbEncrypt>,
    recordBlocks<&AesKernels::ecbDecrypt>,
    recordBlocks<&AesKernels::cbcEncrypt>,
    recordBlocks<&AesKernels::cbcDecrypt>,
    recordBlocks<&AesKernels::cfbEncrypt>,
    recordBlocks<&AesKernels::cfbDecrypt>,
    recordSpans<&AesKernels::ecbEncryptSpans>,
    recordSpans<&AesKernels::ecbDecryptSpans>,
};

void recordSha256Blocks(uint32_t state[8], const unsigned char* data,
                        size_t blocks) {
  calls.push_back({reinterpret_cast<const void*>(sha256Target), nullptr});
  sha256Target(state, data, blocks);
}

// The GCM sets' calls, apart from the AES kernels the portable one makes.
std::vector<const GcmKernels*> gcmCalls;
const GcmKernels* gcmTarget = nullptr;

void recordGcmSetUp(GcmKeyState& state, const unsigned char* key) {
  gcmCalls.push_back(gcmTarget);
  gcmTarget->setUp(state, key);
}

void recordGcmSeal(const GcmKeyState& state, const unsigned char* nonce,
                   const unsigned char* in, size_t length, unsigned char* out,
                   unsigned char* tag) {
  gcmCalls.push_back(gcmTarget);
  gcmTarget->seal(state, nonce, in, length, out, tag);
}

bool recordGcmOpen(const GcmKeyState& state, const unsigned char* nonce,
                   const unsigned char* in, size_t length,
                   const unsigned char* tag, unsigned char* out) {
  gcmCalls.push_back(gcmTarget);
  return gcmTarget->open(state, nonce, in, length, tag, out);
}

// Its AES set is the target's: the key's state carries it to the portable
// set's counter mode.
GcmKernels recordingGcmKernels = {"recording", nullptr, recordGcmSetUp,
                                  recordGcmSeal, recordGcmOpen};

}  // namespace

namespace quarn::detail {

const GcmKernels& activeGcmKernels() {
  gcmTarget = &selectedGcmKernels();
  recordingGcmKernels.aes = gcmTarget->aes;
  return recordingGcmKernels;
}

const AesKernels& activeAesKernels() {
  aesTarget = namedAesSet ? namedAesSet : &selectedAesKernels();
  return kRecordingAesKernels;
}

Sha256BlocksFn activeSha256Blocks() {
  sha256Target = namedSha256Kernel ? namedSha256Kernel : selectedSha256Blocks();
  return recordSha256Blocks;
}

}  // namespace quarn::detail

namespace {

const Bytes kKey = quarn_test::randomBytes(16, 7);

// What the calls of `work` went through, the calls before it forgotten.
template <class Work>
std::vector<KernelCall> callsOf(Work work) {
  calls.clear();
  work();
  return calls;
}

// Every call went through `set`, and at least one did.
void expectOnlyThrough(const std::vector<KernelCall>& made, const void* set) {
  EXPECT_FALSE(made.empty());
  for (const KernelCall& c : made) EXPECT_EQ(c.set, set);
}

class AesKernelTrace
    : public ::testing::TestWithParam<quarn_test::AesKernelSet> {
 protected:
  void SetUp() override {
    set_ = GetParam().get();
    if (!set_) GTEST_SKIP() << "this CPU lacks the set";
    namedAesSet = set_;
  }
  void TearDown() override { namedAesSet = nullptr; }

  const AesKernels* set_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    AllSets, AesKernelTrace, ::testing::ValuesIn(quarn_test::kAesKernelSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::AesKernelSet>>);

TEST_P(AesKernelTrace, KeySealAndOpenGoThroughTheSet) {
  // The key expansion, then the head's constant blocks sealed once.
  const std::vector<KernelCall> install = {
      {set_, nullptr}, {set_, nullptr, &AesKernels::ecbEncryptSpans}};
  EXPECT_EQ(callsOf([] { c_set_library_key(kKey.data(), kKey.size()); }),
            install);
  // A small container and a large one, each way.
  for (size_t n : {100, 10000}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const Bytes payload = quarn_test::randomBytes(n, 8);
    Bytes sealed(quarn_sealed_size(n));
    uint64_t len = 0;
    const std::vector<KernelCall> seal = callsOf([&] {
      quarn_seal(payload.data(), n, sealed.data(), sealed.size(), &len);
    });
    expectOnlyThrough(seal, set_);
    for (const KernelCall& c : seal)
      EXPECT_TRUE(c.block == &AesKernels::ecbEncrypt ||
                  c.spans == &AesKernels::ecbEncryptSpans);
    EXPECT_TRUE(quarn_test::isSealOf(sealed, payload, kKey));

    Bytes opened(n);
    const std::vector<KernelCall> open = callsOf([&] {
      quarn_open(sealed.data(), sealed.size(), opened.data(), opened.size(),
                 &len);
    });
    expectOnlyThrough(open, set_);
    for (const KernelCall& c : open)
      EXPECT_TRUE(c.block == &AesKernels::ecbDecrypt ||
                  c.spans == &AesKernels::ecbDecryptSpans);
    EXPECT_EQ(opened, payload);
  }
}

// The portable GCM set as the selection makes it, on the AES set in use:
// its key's set-up (the expansion and H = E(K, 0)), seals and opens go
// through that set's key expansion and ECB encryption and nothing else, and
// give the bytes of the portable set on the byte-wise AES.
TEST_P(AesKernelTrace, PortableGcmGoesThroughTheSetsExpansionAndEncryption) {
  const GcmKernels traced =
      quarn::detail::portableGcmKernels(quarn::detail::activeAesKernels());
  const GcmKernels reference =
      quarn::detail::portableGcmKernels(quarn::detail::portableAesKernels());
  const auto onlyExpansionAndEncryption =
      [&](const std::vector<KernelCall>& c) {
        expectOnlyThrough(c, set_);
        for (const KernelCall& call : c)
          EXPECT_TRUE((call.block == nullptr && call.spans == nullptr) ||
                      call.block == &AesKernels::ecbEncrypt)
              << "a kernel other than the expansion and ECB encryption";
      };
  std::optional<quarn::detail::Aes128Gcm> gcm;
  onlyExpansionAndEncryption(
      callsOf([&] { gcm.emplace(traced, kKey.data()); }));
  const quarn::detail::Aes128Gcm expected(reference, kKey.data());
  const Bytes nonce = quarn_test::randomBytes(12, 12);
  for (size_t n : {100, 10000}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const Bytes plaintext = quarn_test::randomBytes(n, 13);
    Bytes sealed(n), tag(16), want(n), wantTag(16);
    onlyExpansionAndEncryption(callsOf([&] {
      gcm->seal(nonce.data(), plaintext.data(), n, sealed.data(), tag.data());
    }));
    expected.seal(nonce.data(), plaintext.data(), n, want.data(),
                  wantTag.data());
    EXPECT_EQ(sealed, want);
    EXPECT_EQ(tag, wantTag);
    Bytes opened(n);
    bool authentic = false;
    onlyExpansionAndEncryption(callsOf([&] {
      authentic =
          gcm->open(nonce.data(), sealed.data(), n, tag.data(), opened.data());
    }));
    EXPECT_TRUE(authentic);
    EXPECT_EQ(opened, plaintext);
  }
}

TEST_P(AesKernelTrace, EachModeGoesThroughTheSetsKernelForIt) {
  const quarn::detail::AesKernels& reference =
      quarn::detail::portableAesKernels();
  for (const quarn_test::KeyShape& shape : quarn_test::kKeyShapes) {
    AES aes(shape.length);
    const Bytes key = quarn_test::randomBytes(shape.keyBytes(), 9);
    const Bytes iv = quarn_test::randomBytes(16, 10);
    const Bytes in = quarn_test::randomBytes(21 * 16, 11);
    const Bytes schedule = quarn_test::expandKey(reference, shape, key);
    for (const quarn_test::ModeOperation& op : quarn_test::kModeOperations) {
      Bytes expected(in.size()), chain = iv;
      (reference.*op.kernel)(schedule.data(), shape.rounds, chain.data(),
                             in.data(), expected.data(), 21);
      for (quarn_test::Form form : quarn_test::kForms) {
        SCOPED_TRACE(std::string(shape.name) + " " + op.name + ", " +
                     quarn_test::formName(form));
        Bytes out;
        EXPECT_EQ(
            callsOf([&] { out = quarn_test::run(aes, form, op, in, key, iv); }),
            (std::vector<KernelCall>{{set_, nullptr}, {set_, op.kernel}}));
        EXPECT_EQ(out, expected);
      }
    }
  }
}

class Sha256KernelTrace
    : public ::testing::TestWithParam<quarn_test::Sha256Kernel> {
 protected:
  void SetUp() override {
    kernel_ = GetParam().get();
    if (!kernel_) GTEST_SKIP() << "this CPU lacks the kernel";
    namedSha256Kernel = kernel_;
  }
  void TearDown() override { namedSha256Kernel = nullptr; }

  Sha256BlocksFn kernel_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    AllKernels, Sha256KernelTrace,
    ::testing::ValuesIn(quarn_test::kSha256Kernels),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::Sha256Kernel>>);

// Whole blocks straight from the input, a partial one through the buffer,
// and the final blocks of both digest forms.
TEST_P(Sha256KernelTrace, HasherGoesThroughTheKernel) {
  const Bytes message = quarn_test::randomBytes(200, 12);
  unsigned char expected[SHA256::HashBytes];
  namedSha256Kernel = &quarn::detail::portableSha256Blocks;
  SHA256 reference;
  reference.add(message.data(), message.size());
  reference.getHash(expected);
  namedSha256Kernel = kernel_;

  SHA256 hasher;
  unsigned char digest[SHA256::HashBytes];
  std::string hex;
  expectOnlyThrough(callsOf([&] {
                      hasher.add(message.data(), 100);
                      hasher.add(message.data() + 100, 100);
                      hasher.getHash(digest);
                      hex = hasher.getHash();
                    }),
                    reinterpret_cast<const void*>(kernel_));
  EXPECT_EQ(quarn_test::toHex(digest, sizeof digest),
            quarn_test::toHex(expected, sizeof expected));
  EXPECT_EQ(hex, quarn_test::toHex(expected, sizeof expected));
}

// With no set named, every call goes through the one the selection chose,
// the one the report names.
TEST(SelectedKernelTrace, CallsGoThroughTheChosenSets) {
  const AesKernels& chosen = quarn::detail::selectedAesKernels();
  const std::vector<std::string> report = quarn::detail::kernelReport();
  EXPECT_EQ(report[0].rfind(std::string("aes: ") + chosen.name, 0), 0u)
      << report[0];
  expectOnlyThrough(callsOf([] {
                      c_set_library_key(kKey.data(), kKey.size());
                      Bytes container;
                      compress_image(nullptr, 0, container);
                      Bytes payload;
                      decompress_image(container, payload);
                    }),
                    &chosen);
  SHA256 hasher;
  expectOnlyThrough(
      callsOf([&] { hasher("abc"); }),
      reinterpret_cast<const void*>(quarn::detail::selectedSha256Blocks()));
}

// An AES-128-GCM key made on the active set goes through the GCM set the
// selection chose and the report names, in its set-up, seal and open; the
// portable set's counter mode, when it is the one, through the chosen AES
// set.
TEST(SelectedKernelTrace, GcmKeyGoesThroughTheChosenSet) {
  const GcmKernels& chosen = quarn::detail::selectedGcmKernels();
  const std::vector<std::string> report = quarn::detail::kernelReport();
  EXPECT_EQ(report[2].rfind(std::string("gcm: ") + chosen.name, 0), 0u)
      << report[2];
  gcmCalls.clear();
  const Bytes nonce = quarn_test::randomBytes(12, 14);
  const Bytes plaintext = quarn_test::randomBytes(1000, 15);
  Bytes sealed(plaintext.size()), tag(16), opened(plaintext.size());
  bool authentic = false;
  const std::vector<KernelCall> aes = callsOf([&] {
    const quarn::detail::Aes128Gcm gcm(quarn::detail::activeGcmKernels(),
                                       kKey.data());
    gcm.seal(nonce.data(), plaintext.data(), plaintext.size(), sealed.data(),
             tag.data());
    authentic = gcm.open(nonce.data(), sealed.data(), sealed.size(), tag.data(),
                         opened.data());
  });
  EXPECT_EQ(gcmCalls, std::vector<const GcmKernels*>(3, &chosen));
  EXPECT_TRUE(authentic);
  EXPECT_EQ(opened, plaintext);
  if (chosen.aes)
    for (const KernelCall& c : aes)
      EXPECT_EQ(c.set, &quarn::detail::selectedAesKernels());
  else
    EXPECT_TRUE(aes.empty());
}

}  // namespace
