// SPDX-License-Identifier: BSD-2-Clause
// The AES kernel sets beneath the mode frame: every set the CPU offers must
// reproduce the published examples, and the hardware sets must give the very
// bytes of the portable one for any key, iv, length and call pattern.
#include "kernels/aes/aes_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "aes_operations.h"
#include "aes_vectors.h"
#include "bytes.h"
#include "expect_bytes.h"
#include "kernel_sets.h"
#include "kernels/aes/aes_portable.h"
#include "test_support.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn_test::AesKernelSet;
using quarn_test::Bytes;
using quarn_test::Direction;
using quarn_test::expandKey;
using quarn_test::fromHex;
using quarn_test::kAesBlock;
using quarn_test::keyShape;
using quarn_test::KeyShape;
using quarn_test::kKeyShapes;
using quarn_test::kModeOperations;
using quarn_test::ModeOperation;
using quarn_test::modeOperation;
using quarn_test::randomBytes;
using quarn_test::SpanKeyBytes;

// The output of one kernel call and the chaining value it hands on.
struct Result {
  Bytes out;
  Bytes chain;
};

Result run(const AesKernels& set, AesBlockKernel AesKernels::*kernel,
           AESKeyLength length, const Bytes& key, const Bytes& iv,
           const Bytes& in) {
  const KeyShape& shape = keyShape(length);
  const Bytes schedule = expandKey(set, shape, key);
  Result r{Bytes(in.size()), iv};
  (set.*kernel)(schedule.data(), shape.rounds, r.chain.data(), in.data(),
                r.out.data(), in.size() / kAesBlock);
  return r;
}

class KernelSetTest : public ::testing::TestWithParam<AesKernelSet> {
 protected:
  void SetUp() override {
    set_ = GetParam().get();
    if (set_ == nullptr)
      GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                   << " kernels";
  }

  const AesKernels& set() const { return *set_; }

 private:
  const AesKernels* set_ = nullptr;
};

std::string setName(const ::testing::TestParamInfo<AesKernelSet>& info) {
  return quarn_test::kernelTestName(info);
}

INSTANTIATE_TEST_SUITE_P(AllSets, KernelSetTest,
                         ::testing::ValuesIn(quarn_test::kAesKernelSets),
                         setName);

TEST_P(KernelSetTest, CipherExamplesOfFips197BothWays) {
  for (const auto& ex : aes_vectors::kFips197Ciphers) {
    SCOPED_TRACE(ex.name);
    const Bytes key = fromHex(ex.key);
    const Bytes plain = fromHex(ex.plaintext);
    const Bytes cipher = fromHex(ex.ciphertext);
    const Bytes noIv(kAesBlock);
    EXPECT_BYTES_EQ(
        run(set(), &AesKernels::ecbEncrypt, ex.keyLength, key, noIv, plain).out,
        cipher);
    EXPECT_BYTES_EQ(
        run(set(), &AesKernels::ecbDecrypt, ex.keyLength, key, noIv, cipher)
            .out,
        plain);
  }
}

TEST_P(KernelSetTest, ModeExamplesOfSp80038aBothWays) {
  for (const auto& ex : aes_vectors::kSp80038aExamples) {
    SCOPED_TRACE(ex.name);
    const ModeOperation& encrypt = modeOperation(ex.mode, Direction::Encrypt);
    const ModeOperation& decrypt = modeOperation(ex.mode, Direction::Decrypt);
    const Bytes key = fromHex(ex.key);
    const Bytes iv = *ex.iv ? fromHex(ex.iv) : Bytes(kAesBlock);
    const Bytes plain = fromHex(ex.plaintext);
    const Bytes cipher = fromHex(ex.ciphertext);
    EXPECT_BYTES_EQ(
        run(set(), encrypt.kernel, ex.keyLength, key, iv, plain).out, cipher);
    EXPECT_BYTES_EQ(
        run(set(), decrypt.kernel, ex.keyLength, key, iv, cipher).out, plain);
  }
}

TEST_P(KernelSetTest, KeyExpansionExamplesOfFips197) {
  for (const auto& ex : aes_vectors::kFips197KeyExpansions) {
    SCOPED_TRACE(ex.name);
    EXPECT_BYTES_EQ(expandKey(set(), keyShape(ex.keyLength), fromHex(ex.key)),
                    fromHex(ex.schedule));
  }
}

TEST_P(KernelSetTest, ExpandKeyEqualsKeyExpansionForRandomKeys) {
  std::mt19937 rng(197);
  for (const KeyShape& shape : kKeyShapes) {
    for (int trial = 0; trial < 64; ++trial) {
      const Bytes key = randomBytes(32, rng);
      Bytes expected(shape.scheduleBytes());
      quarn::detail::aes_portable::KeyExpansion(key.data(), shape.nk,
                                                expected.data());
      ASSERT_BYTES_EQ(expandKey(set(), shape, key), expected)
          << "Nk " << shape.nk << ", trial " << trial;
    }
  }
}

// The keys the decrypting span kernels read: the schedule's round keys in
// reverse order, those of the middle rounds through InvMixColumns.
TEST(InverseRoundKeys, AreTheScheduleReversedThroughInvMixColumns) {
  std::mt19937 rng(535);
  for (const KeyShape& shape : kKeyShapes) {
    for (int trial = 0; trial < 16; ++trial) {
      const Bytes schedule = expandKey(quarn::detail::portableAesKernels(),
                                       shape, randomBytes(32, rng));
      Bytes expected;
      for (unsigned int r = 0; r <= shape.rounds; ++r) {
        const unsigned char* key =
            schedule.data() + kAesBlock * (shape.rounds - r);
        const Bytes k = r == 0 || r == shape.rounds
                            ? Bytes(key, key + kAesBlock)
                            : quarn_test::inverseCipherRoundKey(key);
        expected.insert(expected.end(), k.begin(), k.end());
      }
      ASSERT_BYTES_EQ(SpanKeyBytes(schedule, shape.rounds).inverse, expected)
          << "Nk " << shape.nk << ", trial " << trial;
    }
  }
}

// The hardware sets against the portable one.
class HardwareKernelTest : public KernelSetTest {
 protected:
  // Block counts: every count up to past two groups of the widest set (24
  // blocks) with a tail group (8), a pair and a single block after them,
  // then a few lengths up to 4 KiB.
  std::vector<size_t> blockCounts() {
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 60; ++n) counts.push_back(n);
    std::uniform_int_distribution<size_t> longer(61, 256);
    for (int i = 0; i < 6; ++i) counts.push_back(longer(rng_));
    return counts;
  }

  // Separate buffers, in place, and the message split into two calls that
  // continue the chain, there with input and output at odd addresses as a
  // caller may pass them: all three must equal the portable result.
  void expectSameAsPortable(const ModeOperation& op, const KeyShape& shape,
                            size_t blocks) {
    const Bytes key = randomBytes(32, rng_);
    const Bytes iv = randomBytes(kAesBlock, rng_);
    const Bytes in = randomBytes(blocks * kAesBlock, rng_);
    const Result expected = run(quarn::detail::portableAesKernels(), op.kernel,
                                shape.length, key, iv, in);

    const Result apart = run(set(), op.kernel, shape.length, key, iv, in);
    EXPECT_BYTES_EQ(apart.out, expected.out) << "separate buffers";
    EXPECT_BYTES_EQ(apart.chain, expected.chain) << "separate buffers";

    const Bytes schedule = expandKey(set(), shape, key);
    const AesBlockKernel kernel = set().*op.kernel;

    Bytes buffer = in;
    Bytes chain = iv;
    kernel(schedule.data(), shape.rounds, chain.data(), buffer.data(),
           buffer.data(), blocks);
    EXPECT_BYTES_EQ(buffer, expected.out) << "in place";
    EXPECT_BYTES_EQ(chain, expected.chain) << "in place";

    const size_t first = std::uniform_int_distribution<size_t>(0, blocks)(rng_);
    Bytes oddIn = in;
    oddIn.insert(oddIn.begin(), 0);
    Bytes oddOut(3 + in.size());
    chain = iv;
    kernel(schedule.data(), shape.rounds, chain.data(), oddIn.data() + 1,
           oddOut.data() + 3, first);
    kernel(schedule.data(), shape.rounds, chain.data(),
           oddIn.data() + 1 + first * kAesBlock,
           oddOut.data() + 3 + first * kAesBlock, blocks - first);
    EXPECT_BYTES_EQ(Bytes(oddOut.begin() + 3, oddOut.end()), expected.out)
        << "two calls, " << first << " blocks first";
    EXPECT_BYTES_EQ(chain, expected.chain)
        << "two calls, " << first << " blocks first";
  }

  std::mt19937 rng_{38};
};

// Every set after the portable one, which is the reference.
INSTANTIATE_TEST_SUITE_P(
    HardwareSets, HardwareKernelTest,
    ::testing::ValuesIn(quarn_test::kAesKernelSets + 1,
                        std::end(quarn_test::kAesKernelSets)),
    setName);

TEST_P(HardwareKernelTest, EveryModeMatchesPortableByteForByte) {
  for (const ModeOperation& op : kModeOperations) {
    for (const KeyShape& shape : kKeyShapes) {
      for (size_t blocks : blockCounts()) {
        SCOPED_TRACE(std::string(op.name) + ", Nk " + std::to_string(shape.nk) +
                     ", " + std::to_string(blocks) + " blocks");
        expectSameAsPortable(op, shape, blocks);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace

// The span kernels give, span by span, the bytes of the portable ECB
// kernel: for every key length and direction, up to four spans of random
// lengths (none, one block, past a group) at odd offsets, in turn in one
// buffer, some of them in place, and a call with no span at all; each set
// of spans once in one list and once with its last ones asked for by the
// kernel's follow-up.
TEST_P(KernelSetTest, SpanKernelsEqualEcbOnEachSpan) {
  using quarn::detail::AesSpan;
  std::mt19937 rng(61);
  std::uniform_int_distribution<size_t> spanBlocks(0, 40);
  const AesKernels& portable = quarn::detail::portableAesKernels();
  for (const ModeOperation& op : kModeOperations) {
    if (!op.spanKernel()) continue;
    for (const KeyShape& shape : kKeyShapes) {
      for (size_t count = 0; count <= 4; ++count) {
        SCOPED_TRACE(std::string(op.name) + ", Nk " + std::to_string(shape.nk) +
                     ", " + std::to_string(count) + " spans");
        const Bytes key = randomBytes(32, rng);
        const SpanKeyBytes keys(expandKey(set(), shape, key), shape.rounds);
        std::vector<Bytes> ins, expected;
        Bytes out(41 * kAesBlock * 4 + 7);
        std::vector<AesSpan> spans;
        size_t at = 3;
        for (size_t i = 0; i < count; ++i) {
          const size_t blocks = i == 0 ? 1 : spanBlocks(rng);
          ins.push_back(randomBytes(blocks * kAesBlock, rng));
          Bytes chain(kAesBlock);
          expected.push_back(
              run(portable, op.kernel, shape.length, key, chain, ins.back())
                  .out);
          const bool inPlace = i % 2 == 1;
          if (inPlace)
            std::copy(ins[i].begin(), ins[i].end(), out.begin() + at);
          spans.push_back({inPlace ? out.data() + at : ins[i].data(),
                           out.data() + at, blocks});
          at += blocks * kAesBlock + 1;
        }
        // All at once, then the last of them (as many as a follow-up
        // gives) asked for by the follow-up.
        const Bytes before = out;
        const size_t following =
            std::min(count, quarn::detail::kMaxFollowingSpans);
        for (const size_t asked : {size_t{0}, following}) {
          out = before;
          quarn_test::runSpansFollowingUp(set().*op.spanKernel(), keys.keys(),
                                          shape.rounds, spans.data(),
                                          spans.size(), asked);
          for (size_t i = 0; i < count; ++i) {
            const Bytes got(spans[i].out,
                            spans[i].out + spans[i].blocks * kAesBlock);
            EXPECT_BYTES_EQ(got, expected[i])
                << "span " << i << ", " << asked << " followed up";
          }
        }
      }
    }
  }
}
