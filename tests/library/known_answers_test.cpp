// SPDX-License-Identifier: BSD-2-Clause
// The kernel self-test: its constants are what the portable path computes,
// every set this CPU can run passes it, and a set with one small fault in
// any kernel fails it.
#include "dispatch/known_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>

#include "aes_operations.h"
#include "kernel_sets.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn::detail::DigestWords;
using quarn::detail::Sha256BlocksFn;
using quarn_test::AesKernelSet;
using quarn_test::Sha256Kernel;

// Tests the kernel self-tests from three directions. It first recomputes their answers with the
// portable kernels and compares them with the stored constants, so those constants can serve as
// the reference for the rest. It then runs the pass or fail checks on the kernels this CPU offers.
// Last, it puts damaged wrappers around portable functions into copies of the portable sets, or
// passes them directly for SHA-256, and expects a refusal. The wrappers forward to portable code,
// so the planted damage is what the checks have to notice.
constexpr unsigned int kKeyWords[] = {4, 6, 8};

// Written as a C++ initialiser, ready to paste should the inputs change.
std::string initialiser(const DigestWords& words) {
  std::string text = "{";
  // The longest piece is ", 0x" plus eight digits, 12 characters and the terminator, so 16 bytes
  // hold it without truncation.
  char word[16];
  for (uint32_t w : words) {
    // Only the opening brace is there before the first word, so size 1 means no separator yet.
    std::snprintf(word, sizeof word, "%s0x%08x", text.size() > 1 ? ", " : "",
                  w);
    text += word;
  }
  return text + "}";
}

// After a deliberate change of the self-test's inputs this test fails and prints the new words for
// each key length, for SHA-256 and for GCM.
TEST(KernelSelfTest, ConstantsAreWhatThePortablePathComputes) {
  for (unsigned int nk : kKeyWords) {
    const DigestWords answer = quarn::detail::aesSelfTestAnswer(
        quarn::detail::portableAesKernels(), nk);
    EXPECT_EQ(answer, quarn::detail::expectedAesSelfTestAnswer(nk))
        << "nk " << nk << ": portable answer " << initialiser(answer);
  }
  const DigestWords answer =
      quarn::detail::sha256SelfTestAnswer(&quarn::detail::portableSha256Blocks);
  EXPECT_EQ(answer, quarn::detail::expectedSha256SelfTestAnswer())
      << "portable answer " << initialiser(answer);
  // The GCM set is built from an AES set passed in, so both layers under this answer are portable.
  const DigestWords gcmAnswer = quarn::detail::gcmSelfTestAnswer(
      quarn::detail::portableGcmKernels(quarn::detail::portableAesKernels()));
  EXPECT_EQ(gcmAnswer, quarn::detail::expectedGcmSelfTestAnswer())
      << "portable GCM answer " << initialiser(gcmAnswer);
}

// The parameter is a table row with a name and a getter, not the set itself, so support is asked
// for when the test runs.
class AesSetSelfTest : public ::testing::TestWithParam<AesKernelSet> {};

INSTANTIATE_TEST_SUITE_P(
    AllSets, AesSetSelfTest, ::testing::ValuesIn(quarn_test::kAesKernelSets),
    quarn_test::kernelTestName<::testing::TestParamInfo<AesKernelSet>>);

TEST_P(AesSetSelfTest, SetPassesOnThisCpu) {
  const AesKernels* set = GetParam().get();
  // A null set means the CPU lacks it. GTEST_SKIP returns from the test body, which keeps the
  // dereference below from being reached.
  if (!set)
    GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                 << " kernels";
  EXPECT_TRUE(quarn::detail::aesKernelsPassSelfTest(*set));
}

class Sha256KernelSelfTest : public ::testing::TestWithParam<Sha256Kernel> {};

INSTANTIATE_TEST_SUITE_P(
    AllKernels, Sha256KernelSelfTest,
    ::testing::ValuesIn(quarn_test::kSha256Kernels),
    quarn_test::kernelTestName<::testing::TestParamInfo<Sha256Kernel>>);

TEST_P(Sha256KernelSelfTest, KernelPassesOnThisCpu) {
  const Sha256BlocksFn compress = GetParam().get();
  // As with the AES sets, null means unsupported, and the skip leaves before the pointer is used.
  if (!compress)
    GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                 << " kernel";
  EXPECT_TRUE(quarn::detail::sha256KernelPassesSelfTest(compress));
}

// --- sets with one fault, built on the portable set ------------------------

const AesKernels& portable() { return quarn::detail::portableAesKernels(); }

// One bit of the last output block wrong, for one key length only.
template <AesBlockKernel AesKernels::*Mode, unsigned int Rounds>
void flipLastByteAt(const unsigned char* roundKeys, unsigned int rounds,
                    unsigned char chain[16], const unsigned char* in,
                    unsigned char* out, size_t blocks) {
  (portable().*Mode)(roundKeys, rounds, chain, in, out, blocks);
  // With no blocks the index would wrap around, hence the second condition. Three blocks flip byte
  // 47. The other key lengths stay correct, so the self-test has to exercise this one to notice.
  if (rounds == Rounds && blocks > 0) out[16 * blocks - 1] ^= 1;
}

// The blocks after the last whole register (of 2 or 4 blocks) left out, as
// a faulty tail loop would.
template <AesBlockKernel AesKernels::*Mode, size_t RegisterBlocks>
void dropBlocksPastRegisters(const unsigned char* roundKeys,
                             unsigned int rounds, unsigned char chain[16],
                             const unsigned char* in, unsigned char* out,
                             size_t blocks) {
  (portable().*Mode)(roundKeys, rounds, chain, in, out,
                     blocks - blocks % RegisterBlocks);
}

// A fault is held as a plain function pointer, so each wrapper must carry its mode, round count or
// register width as template arguments.
struct Fault {
  const char* name;
  AesBlockKernel kernel;
};

// The faults planted in the kernel of one mode operation.
template <AesBlockKernel AesKernels::*Mode>
constexpr Fault kFaultsOf[] = {
    {"last byte flipped, AES-128", flipLastByteAt<Mode, 10>},
    {"last byte flipped, AES-192", flipLastByteAt<Mode, 12>},
    {"last byte flipped, AES-256", flipLastByteAt<Mode, 14>},
    {"odd last block dropped", dropBlocksPastRegisters<Mode, 2>},
    {"blocks after the last four dropped", dropBlocksPastRegisters<Mode, 4>},
};

// Plants each fault of operation I of the shared table in a copy of the
// portable set.
template <size_t I>
void expectEveryFaultFails() {
  // It must be constexpr because op.kernel is used below as a template argument.
  constexpr const quarn_test::ModeOperation& op =
      quarn_test::kModeOperations[I];
  // The dropping faults show only on block counts that are not a multiple of the register: of 7
  // blocks, the four-block version processes 4 and leaves the output of the last 3 unwritten.
  for (const Fault& fault : kFaultsOf<op.kernel>) {
    // A fresh copy for each fault keeps an earlier one from causing the failure.
    AesKernels faulty = portable();
    // The same member pointer picks the portable function the wrapper calls and the field it
    // replaces, so the two cannot drift apart.
    faulty.*op.kernel = fault.kernel;
    EXPECT_FALSE(quarn::detail::aesKernelsPassSelfTest(faulty))
        << op.name << ": " << fault.name;
  }
}

// The operation index is a template argument, so a fold over the comma operator takes the place of
// a loop.
template <size_t... I>
void expectEveryFaultFails(std::index_sequence<I...>) {
  (expectEveryFaultFails<I>(), ...);
}

TEST(AesSelfTest, FailsASetWithOneFaultyKernel) {
  // The sequence is sized from the table, so a new mode operation is covered without a change
  // here.
  expectEveryFaultFails(
      std::make_index_sequence<std::size(quarn_test::kModeOperations)>());
}

void expandKeyWithLastByteFlipped(const unsigned char* key, unsigned int nk,
                                  unsigned char* roundKeys) {
  portable().expandKey(key, nk, roundKeys);
  // There are nk + 7 round keys of 16 bytes. For nk 4 that is 176 bytes, so byte 175, the end of
  // the last round key, is changed; for nk 8 it is byte 239.
  roundKeys[16 * (nk + 7) - 1] ^= 1;
}

TEST(AesSelfTest, FailsASetWithAFaultyKeyExpansion) {
  // The mode kernels stay portable, so a wrong answer can come only from the key schedule.
  AesKernels faulty = portable();
  faulty.expandKey = expandKeyWithLastByteFlipped;
  EXPECT_FALSE(quarn::detail::aesKernelsPassSelfTest(faulty));
}

void dropLastOfSeveralBlocks(uint32_t state[8], const unsigned char* data,
                             size_t blocks) {
  // A lone block is still compressed, so the fault shows only on longer calls: 3 blocks become 2.
  quarn::detail::portableSha256Blocks(state, data, blocks > 1 ? blocks - 1 : 1);
}

void flipStateBitAfterSingleBlock(uint32_t state[8], const unsigned char* data,
                                  size_t blocks) {
  quarn::detail::portableSha256Blocks(state, data, blocks);
  // The counterpart of the fault above: a self-test that made only multi-block calls would miss
  // it.
  if (blocks == 1) state[7] ^= 1;
}

TEST(Sha256SelfTest, FailsAFaultyKernel) {
  EXPECT_FALSE(
      quarn::detail::sha256KernelPassesSelfTest(dropLastOfSeveralBlocks))
      << "last of several blocks dropped";
  EXPECT_FALSE(
      quarn::detail::sha256KernelPassesSelfTest(flipStateBitAfterSingleBlock))
      << "one state bit flipped after a single block";
}

// --- GCM ------------------------------------------------------------------

class GcmSetSelfTest
    : public ::testing::TestWithParam<quarn_test::GcmKernelSet> {};

INSTANTIATE_TEST_SUITE_P(
    AllSets, GcmSetSelfTest, ::testing::ValuesIn(quarn_test::kGcmKernelSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::GcmKernelSet>>);

TEST_P(GcmSetSelfTest, SetPassesOnThisCpu) {
  const quarn::detail::GcmKernels* set = GetParam().get();
  if (!set)
    GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                 << " kernels";
  EXPECT_TRUE(quarn::detail::gcmKernelsPassSelfTest(*set));
}

using quarn::detail::GcmKeyState;

const quarn::detail::GcmKernels& portableGcm() {
  // Built once, on first use. The wrappers below are plain functions that cannot capture a set, so
  // they reach the portable one through this.
  static const quarn::detail::GcmKernels set =
      quarn::detail::portableGcmKernels(portable());
  return set;
}

void sealWithLastByteFlipped(const GcmKeyState& state,
                             const unsigned char* nonce,
                             const unsigned char* in, size_t length,
                             unsigned char* out, unsigned char* tag) {
  portableGcm().seal(state, nonce, in, length, out, tag);
  // The tag was computed before the flip and still belongs to the intact ciphertext. The length
  // check keeps the index from wrapping on an empty message.
  if (length > 0) out[length - 1] ^= 1;
}

void sealWithTagBitFlipped(const GcmKeyState& state, const unsigned char* nonce,
                           const unsigned char* in, size_t length,
                           unsigned char* out, unsigned char* tag) {
  portableGcm().seal(state, nonce, in, length, out, tag);
  // The ciphertext stays right, so only a check of the tag's last byte can notice this.
  tag[15] ^= 0x80;
}

bool openAcceptingEveryTag(const GcmKeyState& state, const unsigned char* nonce,
                           const unsigned char* in, size_t length,
                           const unsigned char*, unsigned char* out) {
  unsigned char tag[16];
  // GCM encrypts by XOR with a keystream, so sealing the ciphertext gives back the plaintext. The
  // output is therefore correct, and the fault is that the caller's tag is never looked at.
  portableGcm().seal(state, nonce, in, length, out, tag);
  return true;
}

bool openLeavingPlaintextWhenRefused(const GcmKeyState& state,
                                     const unsigned char* nonce,
                                     const unsigned char* in, size_t length,
                                     const unsigned char* tag,
                                     unsigned char* out) {
  unsigned char computed[16];
  portableGcm().seal(state, nonce, in, length, out, computed);
  return std::equal(computed, computed + 16, tag);
}

void setUpWithHashKeyBitFlipped(GcmKeyState& state, const unsigned char* key) {
  portableGcm().setUp(state, key);
  // Flipped after setUp, which would otherwise overwrite it. In GCM the hash subkey affects the
  // tag but not the keystream, so the ciphertext stays correct.
  state.hashKey[0] ^= 1;
}

TEST(GcmSelfTest, FailsASetWithOneFault) {
  struct Planted {
    const char* name;
    // A function that edits the set, not a member pointer as for AES, because seal, open and setUp
    // have different types. Lambdas without captures convert to it.
    void (*plant)(quarn::detail::GcmKernels&);
  };
  const Planted faults[] = {
      {"last ciphertext byte",
       [](quarn::detail::GcmKernels& k) { k.seal = sealWithLastByteFlipped; }},
      {"tag bit",
       [](quarn::detail::GcmKernels& k) { k.seal = sealWithTagBitFlipped; }},
      {"open accepting every tag",
       [](quarn::detail::GcmKernels& k) { k.open = openAcceptingEveryTag; }},
      {"refused open leaving plaintext",
       [](quarn::detail::GcmKernels& k) {
         k.open = openLeavingPlaintextWhenRefused;
       }},
      {"hash subkey bit",
       [](quarn::detail::GcmKernels& k) {
         k.setUp = setUpWithHashKeyBitFlipped;
       }},
  };
  for (const Planted& fault : faults) {
    quarn::detail::GcmKernels faulty = portableGcm();
    fault.plant(faulty);
    EXPECT_FALSE(quarn::detail::gcmKernelsPassSelfTest(faulty)) << fault.name;
  }
  // The control: the undamaged set passes, so the failures above are not those of a self-test that
  // refuses everything.
  EXPECT_TRUE(quarn::detail::gcmKernelsPassSelfTest(portableGcm()));
}

}  // namespace
