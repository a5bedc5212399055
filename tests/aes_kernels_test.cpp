// The AES kernel sets beneath the mode frame: every set the CPU offers must
// reproduce the published examples, and the hardware sets must give the very
// bytes of the portable one for any key, iv, length and call pattern.
#include "aes_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "aes_internal.h"
#include "aes_vectors.h"
#include "hex.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using Bytes = std::vector<unsigned char>;

constexpr size_t kBlock = 16;

Bytes fromHex(const std::string& hex) {
  Bytes out(hex.size() / 2);
  EXPECT_TRUE(quarn::detail::parseHexBytes(hex.data(), hex.size(), out.data(),
                                           out.size()))
      << hex;
  return out;
}

struct KernelSet {
  const char* name;
  const AesKernels* (*get)();
};

// Names the set in gtest's messages instead of dumping its bytes.
void PrintTo(const KernelSet& set, std::ostream* os) { *os << set.name; }

const AesKernels* portableSet() { return &quarn::detail::portableAesKernels(); }
const AesKernels* bitslicedSet() {
  return &quarn::detail::bitslicedAesKernels();
}

constexpr KernelSet kKernelSets[] = {
    {"portable", portableSet},
    {"bitsliced", bitslicedSet},
    {"aesni", quarn::detail::aesniKernels},
    {"vaes", quarn::detail::vaesKernels},
};

struct KernelMode {
  const char* name;
  AesBlockKernel AesKernels::*kernel;
};

constexpr KernelMode kModes[] = {
    {"ECB encrypt", &AesKernels::ecbEncrypt},
    {"ECB decrypt", &AesKernels::ecbDecrypt},
    {"CBC encrypt", &AesKernels::cbcEncrypt},
    {"CBC decrypt", &AesKernels::cbcDecrypt},
    {"CFB encrypt", &AesKernels::cfbEncrypt},
    {"CFB decrypt", &AesKernels::cfbDecrypt},
};

constexpr AESKeyLength kKeyLengths[] = {
    AESKeyLength::AES_128, AESKeyLength::AES_192, AESKeyLength::AES_256};

// The schedule parameters of one key length, taken from the AES class.
struct KeyShape {
  explicit KeyShape(AESKeyLength length) {
    AES a(length);
    nk = AESInternal::keyWords(a);
    rounds = AESInternal::rounds(a);
    scheduleBytes = AESInternal::roundKeyBytes(a);
  }
  unsigned int nk;
  unsigned int rounds;
  size_t scheduleBytes;
};

Bytes expand(const AesKernels& set, AESKeyLength length, const Bytes& key) {
  const KeyShape shape(length);
  Bytes schedule(shape.scheduleBytes);
  set.expandKey(key.data(), shape.nk, schedule.data());
  return schedule;
}

// The output of one kernel call and the chaining value it hands on.
struct Result {
  Bytes out;
  Bytes chain;
};

Result run(const AesKernels& set, AesBlockKernel AesKernels::*kernel,
           AESKeyLength length, const Bytes& key, const Bytes& iv,
           const Bytes& in) {
  const Bytes schedule = expand(set, length, key);
  Result r{Bytes(in.size()), iv};
  (set.*kernel)(schedule.data(), KeyShape(length).rounds, r.chain.data(),
                in.data(), r.out.data(), in.size() / kBlock);
  return r;
}

class KernelSetTest : public ::testing::TestWithParam<KernelSet> {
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

std::string setName(const ::testing::TestParamInfo<KernelSet>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(AllSets, KernelSetTest,
                         ::testing::ValuesIn(kKernelSets), setName);

TEST_P(KernelSetTest, CipherExamplesOfFips197BothWays) {
  for (const auto& ex : aes_vectors::kFips197Ciphers) {
    SCOPED_TRACE(ex.name);
    const Bytes key = fromHex(ex.key);
    const Bytes plain = fromHex(ex.plaintext);
    const Bytes cipher = fromHex(ex.ciphertext);
    const Bytes noIv(kBlock);
    EXPECT_EQ(
        run(set(), &AesKernels::ecbEncrypt, ex.keyLength, key, noIv, plain).out,
        cipher);
    EXPECT_EQ(
        run(set(), &AesKernels::ecbDecrypt, ex.keyLength, key, noIv, cipher)
            .out,
        plain);
  }
}

TEST_P(KernelSetTest, ModeExamplesOfSp80038aBothWays) {
  using aes_vectors::Mode;
  for (const auto& ex : aes_vectors::kSp80038aExamples) {
    SCOPED_TRACE(ex.name);
    const auto [encrypt, decrypt] =
        ex.mode == Mode::ECB
            ? std::pair(&AesKernels::ecbEncrypt, &AesKernels::ecbDecrypt)
        : ex.mode == Mode::CBC
            ? std::pair(&AesKernels::cbcEncrypt, &AesKernels::cbcDecrypt)
            : std::pair(&AesKernels::cfbEncrypt, &AesKernels::cfbDecrypt);
    const Bytes key = fromHex(ex.key);
    const Bytes iv = *ex.iv ? fromHex(ex.iv) : Bytes(kBlock);
    const Bytes plain = fromHex(ex.plaintext);
    const Bytes cipher = fromHex(ex.ciphertext);
    EXPECT_EQ(run(set(), encrypt, ex.keyLength, key, iv, plain).out, cipher);
    EXPECT_EQ(run(set(), decrypt, ex.keyLength, key, iv, cipher).out, plain);
  }
}

TEST_P(KernelSetTest, KeyExpansionExamplesOfFips197) {
  for (const auto& ex : aes_vectors::kFips197KeyExpansions) {
    SCOPED_TRACE(ex.name);
    EXPECT_EQ(expand(set(), ex.keyLength, fromHex(ex.key)),
              fromHex(ex.schedule));
  }
}

TEST_P(KernelSetTest, ExpandKeyEqualsKeyExpansionForRandomKeys) {
  std::mt19937 rng(197);
  for (AESKeyLength length : kKeyLengths) {
    AES a(length);
    for (int trial = 0; trial < 64; ++trial) {
      Bytes key(32);
      for (auto& b : key) b = static_cast<unsigned char>(rng());
      Bytes expected(AESInternal::roundKeyBytes(a));
      AESInternal::KeyExpansion(a, key.data(), expected.data());
      ASSERT_EQ(expand(set(), length, key), expected)
          << "Nk " << AESInternal::keyWords(a) << ", trial " << trial;
    }
  }
}

// The hardware sets against the portable one.
class HardwareKernelTest : public KernelSetTest {
 protected:
  Bytes randomBytes(size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<unsigned char>(rng_());
    return b;
  }

  // Block counts: every count up to past two interleave widths of the widest
  // set (16 blocks), then a few lengths up to 4 KiB.
  std::vector<size_t> blockCounts() {
    std::vector<size_t> counts;
    for (size_t n = 0; n <= 40; ++n) counts.push_back(n);
    std::uniform_int_distribution<size_t> longer(41, 256);
    for (int i = 0; i < 6; ++i) counts.push_back(longer(rng_));
    return counts;
  }

  // Separate buffers, in place, and the message split into two calls that
  // continue the chain, there with input and output at odd addresses as a
  // caller may pass them: all three must equal the portable result.
  void expectSameAsPortable(const KernelMode& mode, AESKeyLength length,
                            size_t blocks) {
    const Bytes key = randomBytes(32);
    const Bytes iv = randomBytes(kBlock);
    const Bytes in = randomBytes(blocks * kBlock);
    const Result expected = run(quarn::detail::portableAesKernels(),
                                mode.kernel, length, key, iv, in);

    const Result apart = run(set(), mode.kernel, length, key, iv, in);
    EXPECT_EQ(apart.out, expected.out) << "separate buffers";
    EXPECT_EQ(apart.chain, expected.chain) << "separate buffers";

    const Bytes schedule = expand(set(), length, key);
    const unsigned int rounds = KeyShape(length).rounds;
    const AesBlockKernel kernel = set().*mode.kernel;

    Bytes buffer = in;
    Bytes chain = iv;
    kernel(schedule.data(), rounds, chain.data(), buffer.data(), buffer.data(),
           blocks);
    EXPECT_EQ(buffer, expected.out) << "in place";
    EXPECT_EQ(chain, expected.chain) << "in place";

    const size_t first = std::uniform_int_distribution<size_t>(0, blocks)(rng_);
    Bytes oddIn(1 + in.size());
    std::copy(in.begin(), in.end(), oddIn.begin() + 1);
    Bytes oddOut(3 + in.size());
    chain = iv;
    kernel(schedule.data(), rounds, chain.data(), oddIn.data() + 1,
           oddOut.data() + 3, first);
    kernel(schedule.data(), rounds, chain.data(),
           oddIn.data() + 1 + first * kBlock,
           oddOut.data() + 3 + first * kBlock, blocks - first);
    EXPECT_EQ(Bytes(oddOut.begin() + 3, oddOut.end()), expected.out)
        << "two calls, " << first << " blocks first";
    EXPECT_EQ(chain, expected.chain)
        << "two calls, " << first << " blocks first";
  }

  std::mt19937 rng_{38};
};

// Every set after the portable one, which is the reference.
INSTANTIATE_TEST_SUITE_P(HardwareSets, HardwareKernelTest,
                         ::testing::ValuesIn(kKernelSets + 1,
                                             std::end(kKernelSets)),
                         setName);

TEST_P(HardwareKernelTest, EveryModeMatchesPortableByteForByte) {
  for (const KernelMode& mode : kModes) {
    for (AESKeyLength length : kKeyLengths) {
      for (size_t blocks : blockCounts()) {
        SCOPED_TRACE(std::string(mode.name) + ", Nk " +
                     std::to_string(KeyShape(length).nk) + ", " +
                     std::to_string(blocks) + " blocks");
        expectSameAsPortable(mode, length, blocks);
        if (HasFailure()) return;
      }
    }
  }
}

}  // namespace
