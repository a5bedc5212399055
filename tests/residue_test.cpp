// Secrets hygiene as one property of every path that handles a key, a round
// key, a keystream block, decrypted plaintext or a SHA-256 message
// schedule: after the call, none of it is left on the stack below the call,
// in any vector register at its full width, or in a heap block released
// during the call (residue.h says how each is looked at).
//
// The paths are rows of tables: the kernels of every AES and SHA-256 set
// this CPU offers and of the emulated builds, the AES and SHA256 classes,
// the entry points through every door (separate buffers, in place,
// overlapping, small and large containers, refusals), and the key-file
// reader on success and on each refusal. A new path is one more row. The
// controls come first: each leaves a secret of one kind in one place on
// purpose, and the observation must find it there.
#include "residue.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "aes/aes_kernels.h"
#include "aes_operations.h"
#include "bytes.h"
#include "dispatch/active_kernels.h"
#include "kernel_sets.h"
#include "platform/cpu_features.h"
#include "test_support.h"

namespace {

using quarn::detail::AesKernels;
using quarn_test::Bytes;
using quarn_test::kAesBlock;
using quarn_test::KeyShape;
using quarn_test::ModeOperation;
using quarn_test::randomBytes;
using quarn_test::Residue;
using quarn_test::Secrets;

// Without optimization the compiler gives every local a stack slot of its
// own, key words included, and nothing wipes those slots: the stack part of
// the property is one of optimized builds (Release, RelWithDebInfo,
// MinSizeRel).
constexpr bool kOptimizedBuild =
#ifdef __OPTIMIZE__
    true;
#else
    false;
#endif

// What of `found` counts in this build: everything, or in an unoptimized
// build what is not on the stack.
std::string residues(const std::vector<Residue>& found) {
  std::vector<Residue> counted;
  for (const Residue& r : found)
    if (kOptimizedBuild || r.where.find("the stack") == std::string::npos)
      counted.push_back(r);
  return quarn_test::describe(counted);
}

class ResidueTest : public ::testing::Test {
 protected:
  std::string residueOf(const std::function<void()>& call,
                        const Secrets& secrets) {
    return residues(observer_.observe(call, secrets));
  }

  quarn_test::ResidueObserver observer_;
};

// ---- Controls: secrets left on purpose are found where they were left ----

// What the controls plant, in static storage: never on the private stack.
struct Planted {
  Bytes key = randomBytes(16, 101);
  Bytes iv = randomBytes(kAesBlock, 102);
  Bytes plaintext = randomBytes(kAesBlock, 103);
  Bytes ciphertext;  // plaintext under key, ECB
  Bytes keystream;   // the first CFB keystream block: E(iv)
  Bytes message = randomBytes(64, 104);
  Bytes schedule = Bytes(quarn_test::kKeyShapes[0].scheduleBytes());

  Planted() {
    const AesKernels& set = quarn::detail::activeAesKernels();
    set.expandKey(key.data(), 4, schedule.data());
    ciphertext = encrypt(plaintext);
    keystream = encrypt(iv);
  }

  Bytes encrypt(const Bytes& block) {
    Bytes out(kAesBlock);
    unsigned char chain[kAesBlock] = {};
    quarn::detail::activeAesKernels().ecbEncrypt(schedule.data(), 10, chain,
                                                 block.data(), out.data(), 1);
    return out;
  }

  // Everything above, by kind.
  Secrets secrets() const {
    Secrets s = quarn_test::aesKeySecrets(quarn_test::kKeyShapes[0], key);
    const ModeOperation& cfb = quarn_test::modeOperation(
        quarn_test::Mode::CFB, quarn_test::Direction::Decrypt);
    Bytes cfbCipher(kAesBlock);
    for (size_t i = 0; i < kAesBlock; ++i)
      cfbCipher[i] = plaintext[i] ^ keystream[i];
    s.add(quarn_test::aesDataSecrets(cfb, iv, cfbCipher, plaintext));
    s.add(quarn_test::sha256Secrets(message.data(), 1));
    return s;
  }
};

Planted& planted() {
  static Planted p;
  return p;
}

[[gnu::noinline]] void keepOnStack(const unsigned char* bytes, size_t n) {
  [[maybe_unused]] volatile unsigned char copy[256];
  for (size_t i = 0; i < n; ++i) copy[i] = bytes[i];
}

void leaveKeyInXmm7() {
  __asm__ volatile("movdqu (%0), %%xmm7"
                   :
                   : "r"(planted().key.data())
                   : "xmm7");
}

// The low half zero, the key in the upper half only.
void leaveKeyAboveXmm9() {
  __asm__ volatile(
      "vmovdqu (%0), %%xmm9\n\t"
      "vperm2f128 $0x08, %%ymm9, %%ymm9, %%ymm9"
      :
      : "r"(planted().key.data())
      : "xmm9");
}

void leaveKeyInZmm20() {
  __asm__ volatile("vbroadcasti32x4 (%0), %%zmm20"
                   :
                   : "r"(planted().key.data()));
}

void leaveRoundKeysOnStack() {
  keepOnStack(planted().schedule.data(), planted().schedule.size());
}

[[gnu::noinline]] void stagePlaintextOnStack() {
  volatile unsigned char block[kAesBlock];
  unsigned char chain[kAesBlock] = {};
  quarn::detail::activeAesKernels().ecbDecrypt(
      planted().schedule.data(), 10, chain, planted().ciphertext.data(),
      const_cast<unsigned char*>(block), 1);
}

void leaveKeystreamInXmm3() {
  __asm__ volatile("movdqu (%0), %%xmm3"
                   :
                   : "r"(planted().keystream.data())
                   : "xmm3");
}

[[gnu::noinline]] void leaveScheduleOnStack() {
  const std::vector<uint32_t> w =
      quarn_test::sha256Schedule(planted().message.data());
  [[maybe_unused]] volatile uint32_t words[64];
  for (int t = 0; t < 64; ++t) words[t] = w[t];
}

void releaseKeyUnwiped() {
  unsigned char* copy = new unsigned char[64];
  std::memcpy(copy + 8, planted().key.data(), 16);
  // Else the copy is a dead store the compiler drops, and the block with
  // it: the very reason a wipe must be explicit_bzero.
  __asm__ volatile("" : : "r"(copy) : "memory");
  delete[] copy;
}

struct Control {
  const char* what;
  void (*leave)();
  bool (*possible)(const quarn::detail::CpuFeatures&);
  const char* secret;  // part of the name of what must be found
  const char* where;   // part of where it must be found
};

bool anyCpu(const quarn::detail::CpuFeatures&) { return true; }

const Control kControls[] = {
    {"the key in XMM7", leaveKeyInXmm7, anyCpu, "the key", "mm7 bytes 0"},
    {"the key above XMM9", leaveKeyAboveXmm9, quarn::detail::canUseYmm,
     "the key", "ymm9 bytes 16"},
    {"the key in ZMM20", leaveKeyInZmm20, quarn::detail::canUseZmm, "the key",
     "zmm20"},
    {"the round keys on the stack", leaveRoundKeysOnStack, anyCpu, "round key",
     "the stack"},
    {"a plaintext block on the stack", stagePlaintextOnStack, anyCpu,
     "plaintext", "the stack"},
    {"a keystream block in XMM3", leaveKeystreamInXmm3, anyCpu,
     "keystream block 0", "mm3"},
    {"a message schedule on the stack", leaveScheduleOnStack, anyCpu,
     "message schedule", "the stack"},
    {"the key in a released block", releaseKeyUnwiped, anyCpu, "the key",
     "released heap block"},
};

TEST_F(ResidueTest, FindsWhatIsLeftOnPurpose) {
  const Secrets secrets = planted().secrets();
  for (const Control& c : kControls) {
    SCOPED_TRACE(c.what);
    if (!c.possible(quarn::detail::cpuFeatures())) continue;
    bool seen = false;
    const std::vector<Residue> found = observer_.observe(c.leave, secrets);
    for (const Residue& r : found)
      seen |= r.secret.find(c.secret) != std::string::npos &&
              r.where.find(c.where) != std::string::npos;
    EXPECT_TRUE(seen) << "found instead:\n" << quarn_test::describe(found);
  }
}

TEST_F(ResidueTest, FindsNothingWhereNothingIsLeft) {
  EXPECT_EQ(residueOf([] {}, planted().secrets()), "");
  EXPECT_EQ(residueOf([] { keepOnStack(planted().iv.data(), kAesBlock); },
                      planted().secrets()),
            "");
}

// ---- AES kernels: every set, key length, mode and direction ----

// The block counts: one block, a few, and past every interleave width of
// the widest set (sixteen blocks, then pairs, then one).
constexpr size_t kKernelBlockCounts[] = {1, 3, 21};

class AesKernelResidue
    : public ResidueTest,
      public ::testing::WithParamInterface<quarn_test::AesKernelSet> {
 protected:
  void SetUp() override {
    set_ = GetParam().get();
    if (!set_) GTEST_SKIP() << "this CPU lacks the set";
  }
  const AesKernels* set_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    AllSets, AesKernelResidue, ::testing::ValuesIn(quarn_test::kAesKernelSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::AesKernelSet>>);

TEST_P(AesKernelResidue, KeyExpansionLeavesNoKeyMaterial) {
  for (const KeyShape& shape : quarn_test::kKeyShapes) {
    SCOPED_TRACE(shape.name);
    const Bytes key = randomBytes(shape.keyBytes(), 11);
    Bytes schedule(shape.scheduleBytes());
    EXPECT_EQ(
        residueOf(
            [&] { set_->expandKey(key.data(), shape.nk, schedule.data()); },
            quarn_test::aesKeySecrets(shape, key)),
        "");
  }
}

TEST_P(AesKernelResidue, KernelsLeaveNoKeyPlaintextOrKeystream) {
  const AesKernels& reference = quarn::detail::portableAesKernels();
  for (const KeyShape& shape : quarn_test::kKeyShapes) {
    const Bytes key = randomBytes(shape.keyBytes(), 12);
    const Bytes schedule = quarn_test::expandKey(reference, shape, key);
    const Secrets keySecrets = quarn_test::aesKeySecrets(shape, key);
    for (const ModeOperation& op : quarn_test::kModeOperations) {
      for (size_t blocks : kKernelBlockCounts) {
        const Bytes iv = randomBytes(kAesBlock, 13);
        const Bytes in = randomBytes(blocks * kAesBlock, 14);
        Bytes expected(in.size()), chain = iv;
        (reference.*op.kernel)(schedule.data(), shape.rounds, chain.data(),
                               in.data(), expected.data(), blocks);
        Secrets secrets = quarn_test::aesDataSecrets(op, iv, in, expected);
        secrets.add(keySecrets);
        for (bool inPlace : {false, true}) {
          SCOPED_TRACE(std::string(shape.name) + " " + op.name + ", " +
                       std::to_string(blocks) + " blocks" +
                       (inPlace ? ", in place" : ""));
          Bytes buffer = in, out(in.size());
          chain = iv;
          unsigned char* to = inPlace ? buffer.data() : out.data();
          EXPECT_EQ(residueOf(
                        [&] {
                          (set_->*op.kernel)(schedule.data(), shape.rounds,
                                             chain.data(), buffer.data(), to,
                                             blocks);
                        },
                        secrets),
                    "");
          EXPECT_TRUE(std::equal(expected.begin(), expected.end(), to));
        }
      }
    }
  }
}

// ---- SHA-256 kernels ----

class Sha256KernelResidue
    : public ResidueTest,
      public ::testing::WithParamInterface<quarn_test::Sha256Kernel> {
 protected:
  void SetUp() override {
    compress_ = GetParam().get();
    if (!compress_) GTEST_SKIP() << "this CPU lacks the kernel";
  }
  quarn::detail::Sha256BlocksFn compress_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    AllKernels, Sha256KernelResidue,
    ::testing::ValuesIn(quarn_test::kSha256Kernels),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::Sha256Kernel>>);

// One block alone, pairs (the AVX2 kernel schedules two at once), and a
// pair with a lone block after it.
TEST_P(Sha256KernelResidue, CompressionLeavesNoMessageOrSchedule) {
  for (size_t blocks : {1, 2, 3, 4}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    const Bytes data = randomBytes(64 * blocks, static_cast<unsigned>(blocks));
    uint32_t state[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(residueOf([&] { compress_(state, data.data(), blocks); },
                        quarn_test::sha256Secrets(data.data(), blocks)),
              "");
  }
}

}  // namespace
