// SPDX-License-Identifier: BSD-2-Clause
// The many-message SHA-256: every lane kernel (the emulated SHA-NI streams
// too) against the one-message hasher on a table of lengths and every count
// from 0 to past its lanes, each lane of a kernel against the portable
// block kernel, a lane frame whose kernel is faulty in one lane or in its
// interleaving failing the self-test, and quarn_sha256_many's checks and
// its C++ and C forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "dispatch/known_answers.h"
#include "kernel_sets.h"
#include "kernels/sha256/sha256_lanes.h"
#include "sha256.h"
#include "test_support.h"

namespace {

using quarn::detail::kSha256DigestBytes;
using quarn::detail::Sha256LaneKernel;
using quarn::detail::Sha256ManyKernels;
using quarn_test::Bytes;
using quarn_test::randomBytes;
using quarn_test::Sha256LaneSet;

using Digest = std::array<unsigned char, 32>;

Digest oneMessage(const unsigned char* data, size_t n) {
  SHA256 h;
  h.add(data, n);
  Digest d;
  h.getHash(d.data());
  return d;
}

// Messages cut from one random buffer at every alignment, and what the
// one-message hasher makes of each.
struct MessageList {
  MessageList(const std::vector<size_t>& lengths, unsigned seed) {
    size_t total = 0;
    for (size_t n : lengths) total += n + 1;
    storage = randomBytes(total + 1, seed);
    size_t at = 1;
    for (size_t n : lengths) {
      pointers.push_back(n ? storage.data() + at : nullptr);
      sizes.push_back(n);
      expected.push_back(oneMessage(storage.data() + at, n));
      at += n + 1;
    }
  }
  std::vector<Digest> hash(const Sha256ManyKernels& kernels) const {
    std::vector<Digest> out(pointers.size());
    quarn::detail::sha256Many(kernels, pointers.data(), sizes.data(),
                              pointers.size(),
                              out.empty() ? nullptr : out[0].data());
    return out;
  }

  Bytes storage;
  std::vector<const unsigned char*> pointers;
  std::vector<uint64_t> sizes;
  std::vector<Digest> expected;
};

// The lengths that matter to the padding and to the lanes: the empty
// message, the one- and two-block paddings and their edges, whole blocks,
// and lengths of several blocks, so that lanes end at different times.
constexpr size_t kLengths[] = {0,   1,   55,  56,  63,  64,  65,   119, 120,
                               127, 128, 129, 200, 300, 640, 1000, 1031};

std::vector<size_t> tableLengths(size_t count, size_t shift) {
  std::vector<size_t> lengths;
  for (size_t i = 0; i < count; ++i)
    lengths.push_back(kLengths[(i * 7 + shift) % std::size(kLengths)]);
  return lengths;
}

class LaneKernelTest : public ::testing::TestWithParam<Sha256LaneSet> {
 protected:
  void SetUp() override {
    lanes_ = GetParam().get();
    if (!lanes_.compress)
      GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                   << " lane kernel";
  }
  Sha256ManyKernels kernels() const {
    return {lanes_, &quarn::detail::portableSha256Blocks};
  }
  Sha256LaneKernel lanes_{};
};

INSTANTIATE_TEST_SUITE_P(
    AllLaneKernels, LaneKernelTest,
    ::testing::ValuesIn(quarn_test::kSha256LaneSets),
    quarn_test::kernelTestName<::testing::TestParamInfo<Sha256LaneSet>>);

TEST_P(LaneKernelTest, EveryCountOnTheTableOfLengths) {
  for (size_t count = 0; count <= 2 * lanes_.lanes + 3; ++count) {
    for (size_t shift : {0, 5}) {
      const MessageList list(tableLengths(count, shift),
                             static_cast<unsigned>(count * 10 + shift));
      ASSERT_EQ(list.hash(kernels()), list.expected)
          << count << " messages, table shifted by " << shift;
    }
  }
}

TEST_P(LaneKernelTest, EqualLengthsEndTogether) {
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 4096}) {
    const MessageList list(std::vector<size_t>(lanes_.lanes, n),
                           static_cast<unsigned>(n));
    ASSERT_EQ(list.hash(kernels()), list.expected) << n << " bytes each";
  }
}

// Lanes side by side whose messages end in tails of different block counts
// after different numbers of whole blocks, so that one call crosses the
// seam between a message's blocks in place and its padded tail at a
// different block in each lane (or in none).
TEST_P(LaneKernelTest, TailsOfDifferentBlockCountsSideBySide) {
  const size_t edges[] = {0, 55, 56, 63, 64, 119, 120, 128, 183, 184};
  for (size_t a : edges) {
    for (size_t b : edges) {
      std::vector<size_t> lengths;
      for (size_t i = 0; i < 2 * lanes_.lanes + 1; ++i)
        lengths.push_back(i % 3 == 1 ? b : a);
      const MessageList list(lengths, static_cast<unsigned>(a * 1000 + b));
      ASSERT_EQ(list.hash(kernels()), list.expected)
          << a << " and " << b << " bytes side by side";
    }
  }
}

TEST_P(LaneKernelTest, OneLongAmongManyShort) {
  for (size_t longAt : {size_t{0}, lanes_.lanes - 1, lanes_.lanes + 2}) {
    std::vector<size_t> lengths(2 * lanes_.lanes + 1, 70);
    lengths[longAt] = 100 * 64 + 9;
    const MessageList list(lengths, static_cast<unsigned>(longAt));
    ASSERT_EQ(list.hash(kernels()), list.expected)
        << "the long message at " << longAt;
  }
}

TEST_P(LaneKernelTest, RandomLengthsAndCounts) {
  std::mt19937 rng(20270101);
  for (int trial = 0; trial < 60; ++trial) {
    std::vector<size_t> lengths(
        std::uniform_int_distribution<size_t>(0, 3 * lanes_.lanes)(rng));
    for (size_t& n : lengths)
      n = std::uniform_int_distribution<size_t>(0, 700)(rng);
    const MessageList list(lengths, static_cast<unsigned>(trial));
    ASSERT_EQ(list.hash(kernels()), list.expected) << "trial " << trial;
  }
}

// Each lane on blocks of its own from a state of its own, against the
// portable block kernel, with the seam between the blocks in place and the
// rest at a different block in each lane (none, all, and between): a lane
// that computes wrongly, or reads across its seam from the wrong place, is
// named.
TEST_P(LaneKernelTest, EachLaneAgainstThePortableKernel) {
  std::mt19937 rng(7);
  for (size_t blocks : {1, 2, 3, 9}) {
    for (size_t seamStep : {0, 1, 2, 5}) {
      const size_t lanes = lanes_.lanes;
      std::vector<Bytes> data;
      std::vector<const unsigned char*> pointers;
      std::vector<size_t> inPlace;
      for (size_t j = 0; j < lanes; ++j) {
        data.push_back(randomBytes(64 * blocks + j,
                                   static_cast<unsigned>(j + 100 * seamStep)));
        pointers.push_back(data.back().data() + j);
        inPlace.push_back(seamStep == 0 ? blocks
                                        : (j * seamStep) % (blocks + 1));
      }
      std::vector<uint32_t> state(8 * lanes);
      for (uint32_t& w : state) w = static_cast<uint32_t>(rng());
      std::vector<uint32_t> expected = state;
      for (size_t j = 0; j < lanes; ++j) {
        uint32_t words[8];
        for (size_t i = 0; i < 8; ++i) words[i] = expected[i * lanes + j];
        quarn::detail::portableSha256Blocks(words, pointers[j], blocks);
        for (size_t i = 0; i < 8; ++i) expected[i * lanes + j] = words[i];
      }
      const quarn_test::SplitLaneCall split(pointers, blocks, inPlace);
      lanes_.compress(state.data(), split.call);
      for (size_t j = 0; j < lanes; ++j)
        for (size_t i = 0; i < 8; ++i)
          ASSERT_EQ(state[i * lanes + j], expected[i * lanes + j])
              << "lane " << j << ", word " << i << ", " << blocks << " blocks, "
              << inPlace[j] << " in place";
    }
  }
}

TEST_P(LaneKernelTest, PassesTheSelfTest) {
  EXPECT_TRUE(quarn::detail::sha256ManyPassesSelfTest(kernels()));
}

// ---- Faults planted in a lane kernel that runs anywhere ----

// Sixteen lanes, each on the portable block kernel, with one fault or none.
enum class Fault {
  kNone,
  kLaneFiveBitFlipped,
  kLanesTwoAndThreeSwapped,
  kLastLaneDropsABlock,
  kLaneSevenReadsPastItsSeam
};
Fault plantedFault = Fault::kNone;

void portableLanes(uint32_t* state,
                   const quarn::detail::Sha256LaneBlocks& blocks) {
  constexpr size_t lanes = quarn::detail::kSha256MaxLanes;
  for (size_t j = 0; j < lanes; ++j) {
    size_t from = j;
    if (plantedFault == Fault::kLanesTwoAndThreeSwapped && (j == 2 || j == 3))
      from = 5 - j;
    size_t run = blocks.blocks;
    if (plantedFault == Fault::kLastLaneDropsABlock && j == lanes - 1 &&
        run > 1)
      --run;
    uint32_t words[8];
    for (size_t i = 0; i < 8; ++i) words[i] = state[i * lanes + j];
    size_t inPlace = blocks.inPlace[from];
    if (plantedFault == Fault::kLaneSevenReadsPastItsSeam && j == 7)
      inPlace = run;
    for (size_t n = 0; n < run; ++n) {
      const unsigned char* block = n < inPlace
                                       ? blocks.data[from] + 64 * n
                                       : blocks.tail[from] + 64 * (n - inPlace);
      quarn::detail::portableSha256Blocks(words, block, 1);
    }
    if (plantedFault == Fault::kLaneFiveBitFlipped && j == 5) words[3] ^= 1;
    for (size_t i = 0; i < 8; ++i) state[i * lanes + j] = words[i];
  }
}

TEST(Sha256ManySelfTest, FailsAFaultInOneLaneOrInTheInterleaving) {
  const Sha256ManyKernels kernels = {
      {portableLanes, quarn::detail::kSha256MaxLanes},
      &quarn::detail::portableSha256Blocks};
  plantedFault = Fault::kNone;
  EXPECT_TRUE(quarn::detail::sha256ManyPassesSelfTest(kernels));
  for (Fault fault :
       {Fault::kLaneFiveBitFlipped, Fault::kLanesTwoAndThreeSwapped,
        Fault::kLastLaneDropsABlock, Fault::kLaneSevenReadsPastItsSeam}) {
    plantedFault = fault;
    EXPECT_FALSE(quarn::detail::sha256ManyPassesSelfTest(kernels))
        << "fault " << static_cast<int>(fault);
  }
  plantedFault = Fault::kNone;
}

TEST(Sha256ManySelfTest, ConstantIsWhatThePortablePathComputes) {
  const Sha256ManyKernels portable = {{nullptr, 1},
                                      &quarn::detail::portableSha256Blocks};
  const quarn::detail::DigestWords answer =
      quarn::detail::sha256ManySelfTestAnswer(portable);
  std::string text;
  char word[16];
  for (uint32_t w : answer) {
    std::snprintf(word, sizeof word, "0x%08x, ", w);
    text += word;
  }
  EXPECT_EQ(answer, quarn::detail::expectedSha256ManySelfTestAnswer())
      << "portable answer {" << text << "}";
}

// ---- quarn_sha256_many ----

TEST(Sha256ManyCall, DigestsAreTheOneMessageDigests) {
  const MessageList list(tableLengths(40, 3), 99);
  std::vector<Digest> out(list.pointers.size());
  ASSERT_EQ(quarn_sha256_many(list.pointers.data(), list.sizes.data(),
                              list.pointers.size(), out.data()->data()),
            QUARN_OK);
  EXPECT_EQ(out, list.expected);
}

TEST(Sha256ManyCall, CppFormTakesAnyContiguousMessages) {
  const std::vector<std::string> texts = {"", "abc", std::string(1000, 'x'),
                                          std::string("a\0b", 3)};
  const std::vector<quarn::Sha256Digest> digests = quarn::sha256Many(texts);
  ASSERT_EQ(digests.size(), texts.size());
  for (size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(quarn_test::toHex(digests[i].data(), digests[i].size()),
              SHA256()(texts[i]))
        << i;
  EXPECT_TRUE(quarn::sha256Many(std::vector<std::string>{}).empty());
}

// The checks in their order: null pointers, then ranges, then overlaps;
// nothing is written on a refusal.
TEST(Sha256ManyCall, RefusesBadArgumentsInOrderAndWritesNothing) {
  Bytes message = randomBytes(300, 1);
  const unsigned char* pointers[2] = {message.data(), message.data() + 100};
  uint64_t lengths[2] = {100, 200};
  unsigned char digests[64];

  struct Case {
    const char* what;
    const unsigned char* const* messages;
    const uint64_t* lengths;
    uint64_t count;
    unsigned char* digests;
    int status;
  };
  const unsigned char* nullWithBytes[2] = {message.data(), nullptr};
  const uint64_t tooLong[2] = {100, QUARN_SHA256_MAX_MESSAGE + 1};
  const unsigned char* wrapping[2] = {
      message.data(), reinterpret_cast<const unsigned char*>(UINTPTR_MAX - 10)};
  unsigned char* intoMessage = message.data() + 150;
  const unsigned char* const inMessage[2] = {message.data(), digests + 40};
  const Case cases[] = {
      {"null messages", nullptr, lengths, 2, digests, QUARN_NULL_POINTER},
      {"null lengths", pointers, nullptr, 2, digests, QUARN_NULL_POINTER},
      {"null digests", pointers, lengths, 2, nullptr, QUARN_NULL_POINTER},
      {"null message with bytes", nullWithBytes, lengths, 2, digests,
       QUARN_NULL_POINTER},
      {"null before a range", nullWithBytes, tooLong, 2, digests,
       QUARN_NULL_POINTER},
      {"count too large", pointers, lengths, QUARN_SHA256_MANY_MAX_COUNT + 1,
       digests, QUARN_OUT_OF_RANGE},
      {"length too large", pointers, tooLong, 2, digests, QUARN_OUT_OF_RANGE},
      {"message past the address space", wrapping, lengths, 2, digests,
       QUARN_OUT_OF_RANGE},
      {"digests over a message", pointers, lengths, 2, intoMessage,
       QUARN_OVERLAP},
      {"a message over the digests", inMessage, lengths, 2, digests,
       QUARN_OVERLAP},
      {"digests over the lengths", pointers, lengths, 1,
       reinterpret_cast<unsigned char*>(lengths), QUARN_OVERLAP},
  };
  for (const Case& c : cases) {
    const Bytes before = message;
    std::memset(digests, 0xa5, sizeof digests);
    EXPECT_EQ(quarn_sha256_many(c.messages, c.lengths, c.count, c.digests),
              c.status)
        << c.what;
    EXPECT_EQ(message, before) << c.what;
    EXPECT_TRUE(std::all_of(std::begin(digests), std::end(digests),
                            [](unsigned char b) { return b == 0xa5; }))
        << c.what;
  }
  EXPECT_EQ(quarn_sha256_many(nullptr, nullptr, 0, nullptr), QUARN_OK);
  const unsigned char* empty[1] = {nullptr};
  const uint64_t zero[1] = {0};
  ASSERT_EQ(quarn_sha256_many(empty, zero, 1, digests), QUARN_OK);
  EXPECT_EQ(quarn_test::toHex(digests, 32), SHA256()(""));
}

}  // namespace
