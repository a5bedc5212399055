// SHA-256 block kernels: each one on a FIPS 180-4 example block, and each
// accelerated kernel against the portable one, directly on block runs and
// through the hasher's streaming code on random messages in random pieces.
#include "sha256_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "sha256.h"

namespace {

using quarn::detail::Sha256BlocksFn;
using State = std::array<uint32_t, 8>;

const State kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

struct NamedKernel {
  const char* name;
  Sha256BlocksFn compress;
};

std::vector<NamedKernel> availableKernels() {
  std::vector<NamedKernel> kernels = {
      {"portable", &SHA256Internal::portableBlocks}};
  if (Sha256BlocksFn shani = quarn::detail::sha256ShaniBlocks())
    kernels.push_back({"SHA-NI", shani});
  if (Sha256BlocksFn avx2 = quarn::detail::sha256Avx2Blocks())
    kernels.push_back({"avx2", avx2});
  return kernels;
}

std::string hexOfWords(const State& words) {
  std::string hex;
  char word[9];
  for (uint32_t w : words) {
    std::snprintf(word, sizeof word, "%08x", w);
    hex += word;
  }
  return hex;
}

TEST(SHA256Kernels, CompressThePaddedAbcBlockFromTheInitialState) {
  unsigned char block[SHA256::BlockSize] = {'a', 'b', 'c', 0x80};
  block[63] = 24;  // message length in bits
  for (const NamedKernel& k : availableKernels()) {
    SCOPED_TRACE(k.name);
    State state = kInitialState;
    k.compress(state.data(), block, 1);
    EXPECT_EQ(hexOfWords(state),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a"
              "d");
  }
}

struct AcceleratedKernel {
  const char* name;
  Sha256BlocksFn (*get)();  // nullptr when the CPU lacks `needs`
  const char* needs;
};

// Names the kernel in gtest's messages instead of dumping its bytes.
void PrintTo(const AcceleratedKernel& k, std::ostream* os) { *os << k.name; }

constexpr AcceleratedKernel kAcceleratedKernels[] = {
    {"shani", quarn::detail::sha256ShaniBlocks, "the SHA extensions"},
    {"avx2", quarn::detail::sha256Avx2Blocks,
     "AVX2 (with OS-enabled YMM state), BMI1 or BMI2"},
};

class KernelAgainstPortable
    : public ::testing::TestWithParam<AcceleratedKernel> {
 protected:
  void SetUp() override {
    kernel_ = GetParam().get();
    if (!kernel_) GTEST_SKIP() << "CPU lacks " << GetParam().needs;
  }

  std::vector<unsigned char> randomBytes(size_t n) {
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng_());
    return bytes;
  }

  size_t uniform(size_t lo, size_t hi) {
    return std::uniform_int_distribution<size_t>(lo, hi)(rng_);
  }

  const Sha256BlocksFn portable_ = &SHA256Internal::portableBlocks;
  Sha256BlocksFn kernel_ = nullptr;
  std::mt19937 rng_{20261218};
};

INSTANTIATE_TEST_SUITE_P(Accelerated, KernelAgainstPortable,
                         ::testing::ValuesIn(kAcceleratedKernels),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// The AVX2 kernel takes blocks in pairs: every count up to a few pairs, odd
// and even, and a long run, each at an aligned and an unaligned address.
TEST_P(KernelAgainstPortable, EachBlockCountAlignedAndNot) {
  for (size_t blocks : {1, 2, 3, 4, 5, 6, 7, 8, 9, 63, 64}) {
    for (size_t offset : {0, 1, 7}) {
      const std::vector<unsigned char> storage =
          randomBytes(offset + blocks * SHA256::BlockSize);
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
    const std::vector<unsigned char> storage =
        randomBytes(offset + blocks * SHA256::BlockSize);
    State start;
    for (uint32_t& w : start) w = static_cast<uint32_t>(rng_());

    State viaPortable = start, viaKernel = start;
    portable_(viaPortable.data(), storage.data() + offset, blocks);
    kernel_(viaKernel.data(), storage.data() + offset, blocks);
    ASSERT_EQ(viaKernel, viaPortable) << "trial " << trial << ", " << blocks
                                      << " blocks at offset " << offset;
  }
}

TEST_P(KernelAgainstPortable, RandomMessagesInRandomPieces) {
  for (int trial = 0; trial < 100; ++trial) {
    const size_t length = uniform(0, 3000);
    const size_t offset = uniform(0, 7);
    const std::vector<unsigned char> storage = randomBytes(offset + length);
    const unsigned char* message = storage.data() + offset;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", " +
                 std::to_string(length) + " bytes");

    SHA256 viaPortable, viaKernel, viaPublic;
    for (size_t done = 0; done < length;) {
      // Mostly pieces within a block, now and then several blocks at once.
      const size_t piece =
          std::min(length - done,
                   uniform(0, 3) == 0 ? uniform(64, 400) : uniform(0, 70));
      SHA256Internal::add(viaPortable, message + done, piece, portable_);
      SHA256Internal::add(viaKernel, message + done, piece, kernel_);
      viaPublic.add(message + done, piece);
      done += piece;
      ASSERT_EQ(SHA256Internal::hashState(viaKernel),
                SHA256Internal::hashState(viaPortable));
      ASSERT_EQ(SHA256Internal::numBytes(viaKernel),
                SHA256Internal::numBytes(viaPortable));
      ASSERT_EQ(SHA256Internal::bufferSize(viaKernel),
                SHA256Internal::bufferSize(viaPortable));
    }

    SHA256Internal::processBuffer(viaPortable, portable_);
    SHA256Internal::processBuffer(viaKernel, kernel_);
    const State finalState = SHA256Internal::hashState(viaPortable);
    EXPECT_EQ(SHA256Internal::hashState(viaKernel), finalState);
    EXPECT_EQ(viaPublic.getHash(), hexOfWords(finalState));
  }
}

}  // namespace
