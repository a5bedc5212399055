// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 block kernels: each one on a FIPS 180-4 example block, and each
// accelerated kernel (and the emulated SHA-NI build) against the portable
// one, directly on block runs and through the hasher's streaming code on
// random messages in random pieces.
#include "kernels/sha256/sha256_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "classes/sha256_internal.h"
#include "kernel_sets.h"
#include "sha256.h"
#include "test_support.h"

namespace {

using quarn::detail::Sha256BlocksFn;
using quarn_test::Bytes;
using quarn_test::randomBytes;
using quarn_test::Sha256Kernel;
using quarn_test::wordsToHex;
using State = std::array<uint32_t, 8>;

const State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

TEST(SHA256Kernels, CompressThePaddedAbcBlockFromTheInitialState) {
  unsigned char block[SHA256::BlockSize] = {'a', 'b', 'c', 0x80};
  block[63] = 24;  // message length in bits
  for (const auto& k : quarn_test::availableSha256Kernels()) {
    SCOPED_TRACE(k.name);
    State state = kInitialState;
    k.compress(state.data(), block, 1);
    EXPECT_EQ(wordsToHex(state.data(), state.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a"
              "d");
  }
}

// Every kernel after the portable one, which is the reference.
class KernelAgainstPortable : public ::testing::TestWithParam<Sha256Kernel> {
 protected:
  void SetUp() override {
    kernel_ = GetParam().get();
    if (!kernel_)
      GTEST_SKIP() << "this CPU does not offer the " << GetParam().name
                   << " kernel";
  }

  size_t uniform(size_t lo, size_t hi) {
    return std::uniform_int_distribution<size_t>(lo, hi)(rng_);
  }

  const Sha256BlocksFn portable_ = &quarn::detail::portableSha256Blocks;
  Sha256BlocksFn kernel_ = nullptr;
  std::mt19937 rng_{20261218};
};

INSTANTIATE_TEST_SUITE_P(
    HardwareKernels, KernelAgainstPortable,
    ::testing::ValuesIn(std::begin(quarn_test::kSha256Kernels) + 1,
                        std::end(quarn_test::kSha256Kernels)),
    quarn_test::kernelTestName<::testing::TestParamInfo<Sha256Kernel>>);

// The AVX2 kernel takes blocks in pairs: every count up to a few pairs, odd
// and even, and a long run, each at an aligned and an unaligned address.
TEST_P(KernelAgainstPortable, EachBlockCountAlignedAndNot) {
  for (size_t blocks : {1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64}) {
    for (size_t offset : {0, 1, 7}) {
      const Bytes storage =
          randomBytes(offset + blocks * SHA256::BlockSize, rng_);
      State viaPortable = kInitialState, viaKernel = kInitialState;
      portable_(viaPortable.data(), storage.data() + offset, blocks);
      kernel_(viaKernel.data(), storage.data() + offset, blocks);
      ASSERT_EQ(viaKernel, viaPortable)
          << blocks << " blocks at offset " << offset;
    }
  }
}

TEST_P(KernelAgainstPortable, RandomBlockRunsFromRandomStatesAtAnyAlignment) {
  for (int trial = 0; trial < 300; ++trial) {
    const size_t blocks = uniform(1, 40);
    const size_t offset = uniform(0, 15);
    const Bytes storage =
        randomBytes(offset + blocks * SHA256::BlockSize, rng_);
    State start;
    for (uint32_t& w : start) w = static_cast<uint32_t>(rng_());

    State viaPortable = start, viaShani = start;
    portable_(viaPortable.data(), storage.data() + offset, blocks);
    kernel_(viaShani.data(), storage.data() + offset, blocks);
    ASSERT_EQ(viaShani, viaPortable) << "trial " << trial << ", " << blocks
                                     << " blocks at offset " << offset;
  }
}

TEST_P(KernelAgainstPortable, RandomMessagesInRandomPieces) {
  for (int trial = 0; trial < 100; ++trial) {
    const size_t length = uniform(0, 3000);
    const size_t offset = uniform(0, 7);
    const Bytes storage = randomBytes(offset + length, rng_);
    const unsigned char* message = storage.data() + offset;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " +
                 std::to_string(length) + " bytes");

    SHA256 viaPortable, viaShani, viaPublic;
    for (size_t done = 0; done < length;) {
      // Mostly pieces within a block, now and then several blocks at once.
      const size_t piece =
          std::min(length - done,
                   uniform(0, 3) == 0 ? uniform(64, 400) : uniform(0, 70));
      SHA256Internal::add(viaPortable, message + done, piece, portable_);
      SHA256Internal::add(viaShani, message + done, piece, kernel_);
      viaPublic.add(message + done, piece);
      done += piece;
      ASSERT_EQ(SHA256Internal::hashState(viaShani),
                SHA256Internal::hashState(viaPortable));
      ASSERT_EQ(SHA256Internal::numBytes(viaShani),
                SHA256Internal::numBytes(viaPortable));
      ASSERT_EQ(SHA256Internal::bufferSize(viaShani),
                SHA256Internal::bufferSize(viaPortable));
    }

    SHA256Internal::processBuffer(viaPortable, portable_);
    SHA256Internal::processBuffer(viaShani, kernel_);
    const State finalState = SHA256Internal::hashState(viaPortable);
    EXPECT_EQ(SHA256Internal::hashState(viaShani), finalState);
    EXPECT_EQ(viaPublic.getHash(),
              wordsToHex(finalState.data(), finalState.size()));
  }
}

}  // namespace
