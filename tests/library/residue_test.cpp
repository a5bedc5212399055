// SPDX-License-Identifier: BSD-2-Clause
// Secrets hygiene as one property of every path that handles a key, a round
// key, a keystream block, decrypted plaintext or a SHA-256 message
// schedule: after the call, none of it is left on the stack below the call,
// in any register at its full width (vector and mask registers), or in a
// heap block released during the call (residue.h says how each is looked
// at).
//
// The paths are rows of tables: the kernels of every AES and SHA-256 set
// this CPU offers and of the emulated builds, the AES and SHA256 classes,
// the entry points through every door (separate buffers, in place,
// overlapping, small and large containers, refusals), the key-file reader
// on success and on each refusal, and every call that installs or copies a
// key. A new path is one more row. The controls come first: each leaves a
// secret of one kind in one place on purpose, and the observation must find
// it there; a secret in each end of every register must be found in it.
#include "residue.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "aes.h"
#include "aes_operations.h"
#include "bytes.h"
#include "cobblestone/cobblestone.h"
#include "compressor.h"
#include "derivation/hkdf_expand.h"
#include "derivation/sha512.h"
#include "dispatch/active_kernels.h"
#include "kernel_cpu_view.h"
#include "kernel_sets.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/gcm/aes128_gcm.h"
#include "keys/key_file.h"
#include "platform/cpu_features.h"
#include "platform/scratch_registers.h"
#include "register_file.h"
#include "sha256.h"
#include "test_support.h"

namespace {

using quarn::detail::AesKernels;
using quarn_test::Bytes;
using quarn_test::kAesBlock;
using quarn_test::KeyShape;
using quarn_test::ModeOperation;
using quarn_test::randomBytes;
using quarn_test::RegisterFile;
using quarn_test::Residue;
using quarn_test::Secrets;

// Without optimization the compiler gives every local a stack slot of its
// own, key words included, and nothing wipes those slots; AddressSanitizer
// does the same for every local whose address is taken, to guard it with
// redzones. The stack part of the property is one of optimized builds
// (Release, RelWithDebInfo, MinSizeRel) without AddressSanitizer; the
// registers and the released blocks are checked in every build.
#if defined(__SANITIZE_ADDRESS__)
#define QUARN_STACK_SLOTS_FOR_LOCALS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_STACK_SLOTS_FOR_LOCALS 1
#endif
#endif
#if !defined(__OPTIMIZE__)
#define QUARN_STACK_SLOTS_FOR_LOCALS 1
#endif

constexpr bool kStackChecked =
#ifdef QUARN_STACK_SLOTS_FOR_LOCALS
    false;
#else
    true;
#endif

// What of `found` counts in this build: everything, or, where locals have
// stack slots of their own, what is not on the stack.
std::string residues(const std::vector<Residue>& found) {
  std::vector<Residue> counted;
  for (const Residue& r : found)
    if (kStackChecked || r.where.find("the stack") == std::string::npos)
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
     "the key", "mm9 bytes 16"},  // ymm9, or zmm9 where there is AVX-512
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

// What the controls leave in vector registers, the library's register clear
// takes away at every width the CPU has, ZMM16..31 included (the ZMM20
// control fills all four lanes).
TEST_F(ResidueTest, RegisterClearTakesAwayWhatTheControlsLeft) {
  const Secrets secrets = planted().secrets();
  for (const Control& c : kControls) {
    if (std::string(c.where).find("mm") == std::string::npos) continue;
    if (!c.possible(quarn::detail::cpuFeatures())) continue;
    SCOPED_TRACE(c.what);
    EXPECT_EQ(residueOf(
                  [&c] {
                    c.leave();
                    quarn::detail::clearVectorRegisters();
                  },
                  secrets),
              "");
  }
}

TEST_F(ResidueTest, FindsNothingWhereNothingIsLeft) {
  EXPECT_EQ(residueOf([] {}, planted().secrets()), "");
  EXPECT_EQ(residueOf([] { keepOnStack(planted().iv.data(), kAesBlock); },
                      planted().secrets()),
            "");
}

// A register file of this CPU's shape holding a secret of its own in the
// lowest and the highest 16 bytes of every vector register (one, where the
// register is 16 bytes wide) and in each mask register that is read, and
// where each must be found.
struct PlantedFile {
  struct Expected {
    std::string secret, where;
  };

  explicit PlantedFile(bool withMasks) {
    unsigned seed = 200;
    const auto plant = [&](const std::string& name, unsigned char* at, size_t n,
                           const std::string& where) {
      const Bytes bytes = randomBytes(n, ++seed);
      std::copy(bytes.begin(), bytes.end(), at);
      secrets.add(name, bytes);
      expected.push_back({name, where});
    };
    for (size_t reg = 0; reg < file.count; ++reg) {
      const std::string name = file.name + std::to_string(reg);
      unsigned char* bytes = file.vectors + reg * file.bytes;
      plant("the low lane planted in " + name, bytes, kAesBlock,
            name + " bytes 0..");
      const size_t high = file.bytes - kAesBlock;
      if (high > 0)
        plant("the high lane planted in " + name, bytes + high, kAesBlock,
              name + " bytes " + std::to_string(high) + "..");
    }
    for (size_t reg = 0; withMasks && reg < file.maskCount; ++reg)
      plant("the bits planted in k" + std::to_string(reg),
            file.masks + reg * RegisterFile::kMaskBytes,
            RegisterFile::kMaskBytes, "k" + std::to_string(reg) + " bytes 0..");
  }

  quarn_test::RegisterFile file = quarn_test::emptyRegisterFile();
  Secrets secrets;
  std::vector<Expected> expected;
};

// The registers are read whole and as the call left them: each secret
// planted in a register, at either end of it, is found there, in every
// vector register and every mask register this CPU has. A reader that ran
// code of the compiler's before its stores (which set up its structure
// through XMM0) would lose the low lane of a register here.
TEST_F(ResidueTest, EveryRegisterIsReadWholeAndUndisturbed) {
  const auto planted = std::make_unique<PlantedFile>(true);
  const quarn_test::RegisterAccess& access = quarn_test::registerAccess();
  const std::vector<Residue> found = observer_.observe(
      [&] { quarn_test::loadRegisterFile(access, planted->file); },
      planted->secrets);
  for (const PlantedFile::Expected& e : planted->expected) {
    bool seen = false;
    for (const Residue& r : found)
      seen |= r.secret == e.secret && r.where.rfind(e.where, 0) == 0;
    EXPECT_TRUE(seen) << e.secret << " not found in " << e.where;
  }
  // The mask registers are read wherever the kernel says they are 64 bits.
  if (quarn::detail::canUseZmm(quarn::detail::cpuFeatures()) &&
      quarn_test::cpuinfoFlags().count("avx512bw")) {
    EXPECT_EQ(access.maskCount, 8u);
  }
}

// The library's register clear takes away whatever is in any vector
// register, at either end of it.
TEST_F(ResidueTest, RegisterClearTakesAwayEveryVectorRegister) {
  const auto planted = std::make_unique<PlantedFile>(false);
  const quarn_test::RegisterAccess& access = quarn_test::registerAccess();
  EXPECT_EQ(residueOf(
                [&] {
                  quarn_test::loadRegisterFile(access, planted->file);
                  quarn::detail::clearVectorRegisters();
                },
                planted->secrets),
            "");
}

// The mask registers, which the 512-bit AES set writes, are cleared by
// their own call wherever the OS saves them: every bit planted in them goes,
// and the vector clear alone leaves them (so that the first check is the
// mask clear's doing).
TEST_F(ResidueTest, OpmaskClearTakesAwayEveryMaskRegister) {
  const quarn_test::RegisterAccess& access = quarn_test::registerAccess();
  if (access.maskCount == 0)
    GTEST_SKIP() << "the mask registers are not read on this CPU";
  const auto planted = std::make_unique<PlantedFile>(true);
  EXPECT_EQ(residueOf(
                [&] {
                  quarn_test::loadRegisterFile(access, planted->file);
                  quarn::detail::clearVectorRegisters();
                  quarn::detail::clearOpmaskRegisters();
                },
                planted->secrets),
            "");
  EXPECT_NE(residueOf(
                [&] {
                  quarn_test::loadRegisterFile(access, planted->file);
                  quarn::detail::clearVectorRegisters();
                },
                planted->secrets)
                .find("the bits planted in k"),
            std::string::npos);
}

// ---- AES kernels: every set, key length, mode and direction ----

// The block counts: one block, a few, and past every interleave width of
// the widest set (48 blocks, then 16, 8, 4 and the last 1 to 3).
constexpr size_t kKernelBlockCounts[] = {1, 3, 21, 55};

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
    const quarn_test::SpanKeyBytes spanKeys(schedule, shape.rounds);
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
          // ECB through the span kernel too, the blocks in two spans.
          const auto spans = op.spanKernel();
          if (!spans) continue;
          buffer = in;
          const size_t half = blocks / 2 * kAesBlock;
          const quarn::detail::AesSpan halves[] = {
              {buffer.data(), to, blocks / 2},
              {buffer.data() + half, to + half, blocks - blocks / 2}};
          // And the second half asked for by the kernel's follow-up.
          for (const size_t following : {size_t{0}, size_t{1}}) {
            buffer = in;
            EXPECT_EQ(residueOf(
                          [&] {
                            quarn_test::runSpansFollowingUp(
                                set_->*spans, spanKeys.keys(), shape.rounds,
                                halves, 2, following);
                          },
                          secrets),
                      "")
                << "span kernel, " << following << " span followed up";
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), to));
          }
        }
      }
    }
  }
}

// ---- GCM sets: set-up, seal, open and a refused open ----

// Past every loop of every set: single blocks and a partial one, groups of
// the widest set (32 blocks) with the registers and blocks after them, and
// a full chunk of the authenticated container.
constexpr size_t kGcmLengths[] = {5, 16 * 3 + 7, 16 * 64 + 16 * 7 + 3,
                                  16 * 1024};

// E(K, block) for an AES-128 key, on the portable set.
Bytes encryptedBlock(const Bytes& key, const Bytes& block) {
  Bytes schedule(quarn_test::kKeyShapes[0].scheduleBytes()), out(kAesBlock);
  quarn::detail::aes_portable::KeyExpansion(key.data(), 4, schedule.data());
  unsigned char chain[kAesBlock] = {};
  quarn::detail::portableAesKernels().ecbEncrypt(schedule.data(), 10, chain,
                                                 block.data(), out.data(), 1);
  return out;
}

// What a GCM key handles: the key and its round keys, the hash subkey
// H = E(K, 0) in both byte orders, and every entry of the set's hash key
// table that it uses (its powers of H and what it derives from them).
Secrets gcmKeySecrets(const Bytes& key,
                      const quarn::detail::GcmKeyState& state) {
  Secrets s = quarn_test::aesKeySecrets(quarn_test::kKeyShapes[0], key);
  const Bytes zero(kAesBlock);
  Bytes h = encryptedBlock(key, zero);
  s.add("the hash subkey", h);
  std::reverse(h.begin(), h.end());
  s.add("the hash subkey, byte-reversed", h);
  // The entries a set uses: the others stay zero.
  for (size_t e = 0; e < sizeof state.hashKey; e += kAesBlock)
    if (std::any_of(state.hashKey + e, state.hashKey + e + kAesBlock,
                    [](unsigned char b) { return b != 0; }))
      s.add("hash key entry " + std::to_string(e / kAesBlock),
            state.hashKey + e, kAesBlock);
  return s;
}

// What one message handles besides the key: its plaintext, every block of
// keystream E(K, J0 + 1 + j) and the tag's mask E(K, J0).
Secrets gcmDataSecrets(const Bytes& key, const Bytes& nonce,
                       const Bytes& plaintext, const Bytes& ciphertext) {
  Secrets s;
  s.add("plaintext", plaintext);
  for (size_t j = 0; j * kAesBlock < plaintext.size(); ++j) {
    const size_t n = std::min(kAesBlock, plaintext.size() - j * kAesBlock);
    Bytes block(kAesBlock);
    for (size_t i = 0; i < n; ++i)
      block[i] = plaintext[j * kAesBlock + i] ^ ciphertext[j * kAesBlock + i];
    if (n == kAesBlock) s.add("keystream block " + std::to_string(j), block);
  }
  Bytes j0(kAesBlock);
  std::copy(nonce.begin(), nonce.end(), j0.begin());
  j0[kAesBlock - 1] = 1;
  s.add("the tag mask", encryptedBlock(key, j0));
  return s;
}

class GcmSetResidue
    : public ResidueTest,
      public ::testing::WithParamInterface<quarn_test::GcmKernelSet> {
 protected:
  void SetUp() override {
    set_ = GetParam().get();
    if (!set_) GTEST_SKIP() << "this CPU lacks the set";
  }
  const quarn::detail::GcmKernels* set_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    AllSets, GcmSetResidue, ::testing::ValuesIn(quarn_test::kGcmKernelSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::GcmKernelSet>>);

TEST_P(GcmSetResidue, SetUpSealAndOpenLeaveNoKeyHashKeyPlaintextOrKeystream) {
  using quarn::detail::Aes128Gcm;
  const Bytes key = randomBytes(16, 31), nonce = randomBytes(12, 32);
  // The set's own table, made apart, names every entry.
  quarn::detail::GcmKeyState table{};
  table.aes = set_->aes;
  set_->setUp(table, key.data());
  const Secrets keySecrets = gcmKeySecrets(key, table);
  std::optional<Aes128Gcm> gcm;
  EXPECT_EQ(residueOf([&] { gcm.emplace(*set_, key.data()); }, keySecrets), "")
      << "set-up";
  for (size_t length : kGcmLengths) {
    const Bytes plaintext = randomBytes(length, 33);
    Bytes sealed(length), tag(16);
    gcm->seal(nonce.data(), plaintext.data(), length, sealed.data(),
              tag.data());
    Secrets secrets = gcmDataSecrets(key, nonce, plaintext, sealed);
    secrets.add(keySecrets);
    for (bool inPlace : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + " bytes" +
                   (inPlace ? ", in place" : ""));
      Bytes buffer = plaintext, out(length), otherTag(16);
      unsigned char* to = inPlace ? buffer.data() : out.data();
      EXPECT_EQ(residueOf(
                    [&] {
                      gcm->seal(nonce.data(), buffer.data(), length, to,
                                otherTag.data());
                    },
                    secrets),
                "")
          << "seal";
      EXPECT_TRUE(std::equal(sealed.begin(), sealed.end(), to));
      buffer = sealed;
      bool opened = false;
      EXPECT_EQ(residueOf(
                    [&] {
                      opened = gcm->open(nonce.data(), buffer.data(), length,
                                         tag.data(), to);
                    },
                    secrets),
                "")
          << "open";
      EXPECT_TRUE(opened);
      EXPECT_TRUE(std::equal(plaintext.begin(), plaintext.end(), to));
      buffer = sealed;
      tag[15] ^= 1;
      EXPECT_EQ(residueOf(
                    [&] {
                      opened = gcm->open(nonce.data(), buffer.data(), length,
                                         tag.data(), to);
                    },
                    secrets),
                "")
          << "refused open";
      tag[15] ^= 1;
      EXPECT_FALSE(opened);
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

// ---- SHA-256 lane kernels and the many-message call ----

class Sha256LaneResidue
    : public ResidueTest,
      public ::testing::WithParamInterface<quarn_test::Sha256LaneSet> {
 protected:
  void SetUp() override {
    lanes_ = GetParam().get();
    if (!lanes_.compress) GTEST_SKIP() << "this CPU lacks the lane kernel";
  }
  quarn::detail::Sha256LaneKernel lanes_{};
};

INSTANTIATE_TEST_SUITE_P(
    AllLaneKernels, Sha256LaneResidue,
    ::testing::ValuesIn(quarn_test::kSha256LaneSets),
    quarn_test::kernelTestName<
        ::testing::TestParamInfo<quarn_test::Sha256LaneSet>>);

// Each lane's blocks partly in place and partly from its tail, as the
// frame passes them.
TEST_P(Sha256LaneResidue, LanesLeaveNoMessageOrSchedule) {
  for (size_t blocks : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(blocks) + " blocks");
    std::vector<Bytes> data;
    std::vector<const unsigned char*> pointers;
    std::vector<size_t> inPlace;
    for (size_t j = 0; j < lanes_.lanes; ++j) {
      data.push_back(
          randomBytes(64 * blocks, static_cast<unsigned>(40 + 8 * blocks + j)));
      pointers.push_back(data.back().data());
      inPlace.push_back(j % (blocks + 1));
    }
    const quarn_test::SplitLaneCall split(pointers, blocks, inPlace);
    std::vector<uint32_t> state(8 * lanes_.lanes, 7);
    EXPECT_EQ(residueOf([&] { lanes_.compress(state.data(), split.call); },
                        quarn_test::sha256LaneSecrets(pointers, blocks)),
              "");
  }
}

// Messages of every padding case, more than the widest lanes hold, their
// tails staged in the frame.
TEST_F(ResidueTest, Sha256ManyCallLeavesNoMessageOrSchedule) {
  std::vector<Bytes> messages;
  std::vector<const unsigned char*> pointers;
  std::vector<uint64_t> lengths;
  Secrets secrets;
  for (size_t i = 0; i < 20; ++i) {
    const size_t n = std::vector<size_t>{3, 55, 56, 64, 119, 200, 640}[i % 7];
    messages.push_back(randomBytes(n, static_cast<unsigned>(60 + i)));
    const Bytes padded = quarn_test::sha256Padded(messages.back());
    secrets.add(
        quarn_test::sha256Secrets(padded.data(), padded.size() / 64, n));
  }
  for (const Bytes& m : messages) {
    pointers.push_back(m.data());
    lengths.push_back(m.size());
  }
  Bytes digests(32 * messages.size());
  EXPECT_EQ(residueOf(
                [&] {
                  quarn_sha256_many(pointers.data(), lengths.data(),
                                    pointers.size(), digests.data());
                },
                secrets),
            "");
}

// ---- The AES class: every mode in both forms, and calls that fail ----

TEST_F(ResidueTest, AesClassLeavesNoKeyPlaintextOrKeystream) {
  const AesKernels& reference = quarn::detail::portableAesKernels();
  for (const KeyShape& shape : quarn_test::kKeyShapes) {
    AES aes(shape.length);
    const Bytes key = randomBytes(shape.keyBytes(), 21);
    const Bytes iv = randomBytes(kAesBlock, 22);
    const Bytes schedule = quarn_test::expandKey(reference, shape, key);
    const Secrets keySecrets = quarn_test::aesKeySecrets(shape, key);
    for (const ModeOperation& op : quarn_test::kModeOperations) {
      for (size_t blocks : {3, 40}) {
        const Bytes in = randomBytes(blocks * kAesBlock, 23);
        Bytes expected(in.size()), chain = iv;
        (reference.*op.kernel)(schedule.data(), shape.rounds, chain.data(),
                               in.data(), expected.data(), blocks);
        Secrets secrets = quarn_test::aesDataSecrets(op, iv, in, expected);
        secrets.add(keySecrets);
        const std::string what = std::string(shape.name) + " " + op.name +
                                 ", " + std::to_string(blocks) + " blocks, ";

        // The results are the caller's; they outlive the observation.
        std::unique_ptr<unsigned char[]> array;
        EXPECT_EQ(
            residueOf(
                [&] {
                  array.reset(op.arrayForm(aes, in.data(),
                                           static_cast<unsigned int>(in.size()),
                                           key.data(), iv.data()));
                },
                secrets),
            "")
            << what << "array form";
        // Arguments made before the call and moved in: the test copies no
        // secret itself while the call is observed.
        Bytes inCopy = in, keyCopy = key, ivCopy = iv, vector;
        EXPECT_EQ(residueOf(
                      [&] {
                        vector = op.vectorForm(aes, std::move(inCopy),
                                               std::move(keyCopy),
                                               std::move(ivCopy));
                      },
                      secrets),
                  "")
            << what << "vector form";
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), array.get()));
        EXPECT_EQ(vector, expected);
      }
    }
  }
}

// A call refused after the vector form took its copy of the key: the key
// is still wiped. The refused input is the caller's own copy, so only key
// material counts here.
TEST_F(ResidueTest, RefusedAesCallsLeaveNoKeyMaterial) {
  for (const KeyShape& shape : quarn_test::kKeyShapes) {
    AES aes(shape.length);
    const Bytes key = randomBytes(shape.keyBytes(), 24);
    const Secrets secrets = quarn_test::aesKeySecrets(shape, key);
    for (const ModeOperation& op : quarn_test::kModeOperations) {
      const struct {
        const char* what;
        size_t inBytes, ivBytes;
      } refusals[] = {{"a partial block", 33, 16}, {"a short iv", 32, 8}};
      for (const auto& refusal : refusals) {
        if (refusal.ivBytes < 16 && !op.chained()) continue;
        SCOPED_TRACE(std::string(shape.name) + " " + op.name + ", " +
                     refusal.what);
        Bytes in(refusal.inBytes, 0x11), keyCopy = key,
                                         iv(refusal.ivBytes, 0x22);
        bool refused = false;
        EXPECT_EQ(residueOf(
                      [&] {
                        try {
                          op.vectorForm(aes, std::move(in), std::move(keyCopy),
                                        std::move(iv));
                        } catch (const std::exception&) {
                          refused = true;
                        }
                      },
                      secrets),
                  "");
        EXPECT_TRUE(refused);
      }
    }
  }
}

// ---- The SHA256 class: feeding, both digest forms, the one-shot call ----

TEST_F(ResidueTest, Sha256ClassLeavesNoMessageSchedule) {
  // One final block, two final blocks, a whole block compressed by add.
  for (size_t n : {3, 55, 56, 64, 119, 200}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const Bytes message = randomBytes(n, static_cast<unsigned>(n) + 30);
    const Bytes padded = quarn_test::sha256Padded(message);
    const Secrets secrets =
        quarn_test::sha256Secrets(padded.data(), padded.size() / 64, n);
    // The hasher holds the waiting bytes, so it lives off the private
    // stack, as the caller's.
    const auto hasher = std::make_unique<SHA256>();
    Bytes digest(SHA256::HashBytes);
    std::string hex, oneShot;
    EXPECT_EQ(residueOf(
                  [&] {
                    hasher->add(message.data(), n / 2);
                    hasher->add(message.data() + n / 2, n - n / 2);
                    hasher->getHash(digest.data());
                    hex = hasher->getHash();
                    oneShot = (*hasher)(message.data(), n);
                  },
                  secrets),
              "");
    EXPECT_EQ(hex, quarn_test::toHex(digest));
    EXPECT_EQ(oneShot, hex);
  }
}

// ---- The entry points: every door, apart, in place and overlapping ----

// Payloads on both sides of the 4 KiB an in-place open stages on the stack;
// 150000 bytes go through three chunks of the heap's staging buffer in
// place.
constexpr size_t kPayloadSizes[] = {13, 1000, 5000, 150000};

// Where the input and the output lie in one buffer, as offsets from a base.
struct Layout {
  const char* name;
  size_t inAt, outAt;
};

// Around the 148 bytes a container is longer than its payload: sealing
// picks its order by whether the output starts more than that before the
// input, opening by whether it starts more than that after.
const Layout kSealLayouts[] = {
    {"in place", 0, 0},
    {"output 16 bytes after the input", 0, 16},
    {"output 16 bytes before the input", 16, 0},
    {"output 148 bytes before the input", 148, 0},
    {"output 160 bytes before the input", 160, 0},
};

const Layout kOpenLayouts[] = {
    {"in place", 0, 0},
    {"output 16 bytes after the input", 0, 16},
    {"output 148 bytes after the input", 0, 148},
    {"output 160 bytes after the input", 0, 160},
    {"output 16 bytes before the input", 16, 0},
};

class EntryPointResidue : public ResidueTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(c_set_library_key(key_.data(), key_.size()), QUARN_OK);
  }
  void TearDown() override { unsetenv("QUARN_KEY_FILE"); }

  // The library key's material and the payload.
  Secrets secretsOf(const Bytes& payload) const {
    Secrets s = quarn_test::aesKeySecrets(quarn_test::kKeyShapes[0], key_);
    s.add("payload", payload);
    return s;
  }

  Bytes sealed(const Bytes& payload) {
    Bytes container(quarn_sealed_size(payload.size()));
    uint64_t len = 0;
    EXPECT_EQ(quarn_seal(payload.data(), payload.size(), container.data(),
                         container.size(), &len),
              QUARN_OK);
    return container;
  }

  const Bytes key_ = randomBytes(16, 40);
};

TEST_F(EntryPointResidue, SealsLeaveNoKeyMaterialOrPayload) {
  for (size_t n : kPayloadSizes) {
    const Bytes payload = randomBytes(n, static_cast<unsigned>(n));
    const Secrets secrets = secretsOf(payload);
    const uint64_t length = quarn_sealed_size(n);
    const std::string size = std::to_string(n) + " bytes, ";
    Bytes out(length);
    uint64_t outLen = 0;
    EXPECT_EQ(residueOf(
                  [&] {
                    c_compress_image(const_cast<Byte*>(payload.data()), n,
                                     out.data(), outLen);
                  },
                  secrets),
              "")
        << size << "c_compress_image";
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_seal(payload.data(), n, out.data(), out.size(),
                               &outLen);
                  },
                  secrets),
              "")
        << size << "quarn_seal";
    Bytes container, roomy;
    roomy.reserve(length);
    EXPECT_EQ(residueOf(
                  [&] {
                    compress_image(const_cast<Byte*>(payload.data()), n,
                                   container);
                  },
                  secrets),
              "")
        << size << "compress_image into a new vector";
    EXPECT_EQ(residueOf(
                  [&] {
                    compress_image(const_cast<Byte*>(payload.data()), n, roomy);
                  },
                  secrets),
              "")
        << size << "compress_image into the vector's own room";
    for (const Layout& layout : kSealLayouts) {
      Bytes buffer(length + 2 * 160);
      std::copy(payload.begin(), payload.end(), buffer.begin() + layout.inAt);
      EXPECT_EQ(residueOf(
                    [&] {
                      c_compress_image(buffer.data() + layout.inAt, n,
                                       buffer.data() + layout.outAt, outLen);
                    },
                    secrets),
                "")
          << size << "c_compress_image, " << layout.name;
      EXPECT_TRUE(
          std::equal(out.begin(), out.end(), buffer.begin() + layout.outAt))
          << size << layout.name;
    }
  }
}

TEST_F(EntryPointResidue, OpensLeaveNoKeyMaterialOrPayload) {
  for (size_t n : kPayloadSizes) {
    const Bytes payload = randomBytes(n, static_cast<unsigned>(n) + 1);
    const Secrets secrets = secretsOf(payload);
    const Bytes container = sealed(payload);
    const std::string size = std::to_string(n) + " bytes, ";
    Bytes out(n);
    uint64_t outLen = 0;
    EXPECT_EQ(residueOf(
                  [&] {
                    c_decompress_image(const_cast<Byte*>(container.data()),
                                       container.size(), out.data(), outLen);
                  },
                  secrets),
              "")
        << size << "c_decompress_image";
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_open(container.data(), container.size(), out.data(),
                               out.size(), &outLen);
                  },
                  secrets),
              "")
        << size << "quarn_open";
    // The head is decrypted before the capacity is compared with its
    // payload length.
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_open(container.data(), container.size(), out.data(),
                               n - 1, &outLen);
                  },
                  secrets),
              "")
        << size << "quarn_open into too small a buffer";
    Bytes copy = container, pixels;
    EXPECT_EQ(
        residueOf([&] { decompress_image(std::move(copy), pixels); }, secrets),
        "")
        << size << "decompress_image";
    EXPECT_EQ(pixels, payload);
    Bytes tampered = container;
    tampered[5] ^= 1;  // the version tag's block: rejected
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_open(tampered.data(), tampered.size(), out.data(),
                               out.size(), &outLen);
                  },
                  secrets),
              "")
        << size << "a rejected quarn_open";
    for (const Layout& layout : kOpenLayouts) {
      Bytes buffer(container.size() + 2 * 160);
      std::copy(container.begin(), container.end(),
                buffer.begin() + layout.inAt);
      EXPECT_EQ(residueOf(
                    [&] {
                      c_decompress_image(buffer.data() + layout.inAt,
                                         container.size(),
                                         buffer.data() + layout.outAt, outLen);
                    },
                    secrets),
                "")
          << size << "c_decompress_image, " << layout.name;
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(),
                             buffer.begin() + layout.outAt))
          << size << layout.name;
    }
  }
}

// Key objects and streams: every call is a door of its own, the making and
// the freeing of a key object among them.
TEST_F(EntryPointResidue, KeyObjectsAndStreamsLeaveNoKeyMaterialOrPayload) {
  constexpr size_t kPiece = 700;  // pieces that straddle blocks and the head
  for (size_t n : kPayloadSizes) {
    const Bytes payload = randomBytes(n, static_cast<unsigned>(n) + 2);
    const Secrets secrets = secretsOf(payload);
    const Bytes container = sealed(payload);
    const std::string size = std::to_string(n) + " bytes, ";
    quarn_key* key = nullptr;
    EXPECT_EQ(residueOf([&] { quarn_key_new(key_.data(), key_.size(), &key); },
                        secrets),
              "")
        << size << "quarn_key_new";
    ASSERT_NE(key, nullptr);
    quarn_key* copy = nullptr;
    EXPECT_EQ(residueOf([&] { quarn_key_from_library(&copy); }, secrets), "")
        << size << "quarn_key_from_library";

    Bytes out(container.size() + QUARN_SEALER_FINISH_MAX);
    uint64_t outLen = 0;
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_seal_with(key, payload.data(), n, out.data(),
                                    out.size(), &outLen);
                  },
                  secrets),
              "")
        << size << "quarn_seal_with";
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_open_with(key, container.data(), container.size(),
                                    out.data(), out.size(), &outLen);
                  },
                  secrets),
              "")
        << size << "quarn_open_with";

    quarn_sealer* sealer = nullptr;
    ASSERT_EQ(quarn_sealer_new(key, n, &sealer), QUARN_OK);
    Bytes sealedOut;
    for (size_t at = 0; at < n; at += kPiece) {
      const size_t len = std::min(kPiece, n - at);
      Bytes part(QUARN_SEALER_UPDATE_MAX(uint64_t{len}));
      EXPECT_EQ(residueOf(
                    [&] {
                      quarn_sealer_update(sealer, payload.data() + at, len,
                                          part.data(), part.size(), &outLen);
                    },
                    secrets),
                "")
          << size << "quarn_sealer_update at " << at;
      sealedOut.insert(sealedOut.end(), part.begin(), part.begin() + outLen);
    }
    Bytes last(QUARN_SEALER_FINISH_MAX);
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_sealer_finish(sealer, last.data(), last.size(),
                                        &outLen);
                  },
                  secrets),
              "")
        << size << "quarn_sealer_finish";
    sealedOut.insert(sealedOut.end(), last.begin(), last.begin() + outLen);
    EXPECT_EQ(sealedOut, container) << size << "the sealer's container";
    EXPECT_EQ(residueOf([&] { quarn_sealer_free(sealer); }, secrets), "")
        << size << "quarn_sealer_free";

    quarn_opener* opener = nullptr;
    ASSERT_EQ(quarn_opener_new(key, &opener), QUARN_OK);
    Bytes opened;
    for (size_t at = 0; at < container.size(); at += kPiece) {
      const size_t len = std::min(kPiece, container.size() - at);
      Bytes part(QUARN_OPENER_UPDATE_MAX(uint64_t{len}));
      EXPECT_EQ(residueOf(
                    [&] {
                      quarn_opener_update(opener, container.data() + at, len,
                                          part.data(), part.size(), &outLen);
                    },
                    secrets),
                "")
          << size << "quarn_opener_update at " << at;
      opened.insert(opened.end(), part.begin(), part.begin() + outLen);
    }
    EXPECT_EQ(residueOf([&] { quarn_opener_finish(opener); }, secrets), "")
        << size << "quarn_opener_finish";
    EXPECT_EQ(opened, payload) << size << "the opener's payload";
    EXPECT_EQ(residueOf([&] { quarn_opener_free(opener); }, secrets), "")
        << size << "quarn_opener_free";

    EXPECT_EQ(residueOf([&] { quarn_key_free(copy); }, secrets), "")
        << size << "quarn_key_free of the library's copy";
    EXPECT_EQ(residueOf([&] { quarn_key_free(key); }, secrets), "")
        << size << "quarn_key_free";
  }
}

TEST_F(EntryPointResidue, KeyCallsLeaveNoKeyMaterial) {
  const Bytes next = randomBytes(16, 42);
  Secrets secrets = secretsOf({});
  secrets.add(quarn_test::aesKeySecrets(quarn_test::kKeyShapes[0], next));
  EXPECT_EQ(
      residueOf([&] { c_set_library_key(next.data(), next.size()); }, secrets),
      "")
      << "c_set_library_key";
  Bytes copy = key_;
  EXPECT_EQ(residueOf([&] { set_library_key(std::move(copy)); }, secrets), "")
      << "set_library_key";
  Bytes tooShort(next.begin(), next.end() - 1);
  EXPECT_EQ(residueOf([&] { set_library_key(std::move(tooShort)); }, secrets),
            "")
      << "set_library_key with 15 bytes";
}

// ---- The key-file reader: success and every refusal ----

// A key file's text, to be read as the key `hex` or refused.
struct KeyFileCase {
  const char* what;
  std::string text;
};

class KeyFileResidue : public EntryPointResidue {
 protected:
  // The key and its material, and the hex digits of the file's text (the
  // white space around them is no secret).
  static Secrets fileSecrets(const std::string& hex, const std::string& text) {
    Secrets s = quarn_test::aesKeySecrets(quarn_test::kKeyShapes[0],
                                          quarn_test::fromHex(hex));
    const size_t first = text.find_first_of("0123456789abcdef");
    const size_t end = text.find_first_not_of("0123456789abcdef", first);
    s.add("the key file's digits",
          reinterpret_cast<const unsigned char*>(text.data()) + first,
          (end == std::string::npos ? text.size() : end) - first);
    return s;
  }

  quarn_test::TempDir dir_;
};

TEST_F(KeyFileResidue, ReaderLeavesNothingOfTheFileOnSuccessOrRefusal) {
  const std::string hex = quarn_test::toHex(randomBytes(16, 43));
  const KeyFileCase files[] = {
      {"a key file", hex + "\n"},
      {"white space around the digits", "  \n" + hex + " \n\n"},
      {"the largest file", hex + std::string(1024 - hex.size(), ' ')},
      {"a byte too large", hex + std::string(1025 - hex.size(), ' ')},
      {"a digit too many", hex + "0\n"},
      {"a digit too few", hex.substr(1) + "\n"},
      {"no hex digit at the end", hex.substr(0, 31) + "g\n"},
  };
  for (const KeyFileCase& file : files) {
    SCOPED_TRACE(file.what);
    const std::string path = dir_.write("key", file.text);
    const Secrets secrets = fileSecrets(hex, file.text);
    Bytes key(16);
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn::detail::readKeyFile(path.c_str(), key.data(),
                                               key.size());
                  },
                  secrets),
              "");
  }
  // Refused before a byte is read.
  ASSERT_EQ(mkfifo(dir_.path("fifo").c_str(), 0600), 0);
  for (const std::string& path :
       {dir_.path("missing"), dir_.path(), dir_.path("fifo")}) {
    SCOPED_TRACE(path);
    Bytes key(16);
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn::detail::readKeyFile(path.c_str(), key.data(),
                                               key.size());
                  },
                  fileSecrets(hex, hex)),
              "");
  }
}

// The library's own use of the reader: the first seal without a key reads
// QUARN_KEY_FILE, installs what it holds, or refuses the seal.
TEST_F(KeyFileResidue, LibraryKeyFromTheFileLeavesNothingOfIt) {
  const Bytes payload = randomBytes(100, 44);
  const std::string hex = quarn_test::toHex(randomBytes(16, 45));
  const KeyFileCase files[] = {
      {"a key file", hex + "\n"},
      {"a byte too large", hex + std::string(1025 - hex.size(), ' ')},
      {"a digit too many", hex + "0\n"},
  };
  for (const KeyFileCase& file : files) {
    SCOPED_TRACE(file.what);
    quarn_test::relyOnKeyFile(dir_.write("key", file.text));
    Secrets secrets = fileSecrets(hex, file.text);
    secrets.add("payload", payload);
    Bytes out(quarn_sealed_size(payload.size()));
    uint64_t len = 0;
    EXPECT_EQ(residueOf(
                  [&] {
                    quarn_seal(payload.data(), payload.size(), out.data(),
                               out.size(), &len);
                  },
                  secrets),
              "");
  }
}

// ---- Every call that installs or copies a key: one property ----

// What the calls below are handed and what they make: made before a call is
// observed, so that the test copies no key itself while one runs, and freed
// after it.
struct KeyCallArguments {
  explicit KeyCallArguments(const Bytes& bytes)
      : key(bytes),
        keyVector(bytes),
        shortKey(bytes.begin(), bytes.end() - 1),
        object(bytes) {
    quarn_key_new(key.data(), key.size(), &objectToFree);
    quarn_sealer_new(object.get(), 0, &sealerToFree);
    quarn_opener_new(object.get(), &openerToFree);
  }
  ~KeyCallArguments() {
    quarn_key_free(made);
    quarn_key_free(objectToFree);
    quarn_sealer_free(sealer);
    quarn_sealer_free(sealerToFree);
    quarn_opener_free(opener);
    quarn_opener_free(openerToFree);
  }
  KeyCallArguments(const KeyCallArguments&) = delete;
  KeyCallArguments& operator=(const KeyCallArguments&) = delete;

  const Bytes key;
  Bytes keyVector, shortKey;  // moved into the calls that take a vector
  Bytes payload = Bytes(100, 0x5a);
  Bytes container = Bytes(quarn_sealed_size(100));
  uint64_t length = 0;
  const quarn::Key object;
  quarn_key* objectToFree = nullptr;
  quarn_sealer* sealerToFree = nullptr;
  quarn_opener* openerToFree = nullptr;
  quarn_key* made = nullptr;
  quarn_sealer* sealer = nullptr;
  quarn_opener* opener = nullptr;
  std::optional<quarn::Key> madeKey;
  std::optional<quarn::Sealer> madeSealer;
  std::optional<quarn::Opener> madeOpener;
};

// Where the library key comes from when the call runs: installed (the
// fixture's), or nowhere yet, with QUARN_KEY_FILE naming a file of the key.
enum class LibraryKey { Installed, InTheKeyFile };

struct KeyCall {
  const char* what;
  LibraryKey libraryKey;
  int status;  // what the call returns
  int (*call)(KeyCallArguments&);
};

// Every call that puts a key in place or copies one: the library key, key
// objects and the streams' copies of them, through C and the C++ wrappers,
// the refusals and the frees that wipe them included.
const KeyCall kKeyCalls[] = {
    {"c_set_library_key", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       return int{c_set_library_key(a.key.data(), a.key.size())};
     }},
    {"c_set_library_key with 15 bytes", LibraryKey::Installed,
     QUARN_BAD_KEY_LENGTH,
     [](KeyCallArguments& a) {
       return int{c_set_library_key(a.key.data(), a.key.size() - 1)};
     }},
    {"set_library_key", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       return int{set_library_key(std::move(a.keyVector))};
     }},
    {"set_library_key with 15 bytes", LibraryKey::Installed,
     QUARN_BAD_KEY_LENGTH,
     [](KeyCallArguments& a) {
       return int{set_library_key(std::move(a.shortKey))};
     }},
    {"a seal that installs the key file's key", LibraryKey::InTheKeyFile,
     QUARN_OK,
     [](KeyCallArguments& a) {
       return quarn_seal(a.payload.data(), a.payload.size(), a.container.data(),
                         a.container.size(), &a.length);
     }},
    {"quarn_key_new", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       return quarn_key_new(a.key.data(), a.key.size(), &a.made);
     }},
    {"quarn_key_new with 15 bytes", LibraryKey::Installed, QUARN_BAD_KEY_LENGTH,
     [](KeyCallArguments& a) {
       return quarn_key_new(a.key.data(), a.key.size() - 1, &a.made);
     }},
    {"quarn_key_from_library", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) { return quarn_key_from_library(&a.made); }},
    {"quarn_key_from_library through the key file", LibraryKey::InTheKeyFile,
     QUARN_OK,
     [](KeyCallArguments& a) { return quarn_key_from_library(&a.made); }},
    {"quarn_key_free", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       quarn_key_free(std::exchange(a.objectToFree, nullptr));
       return int{QUARN_OK};
     }},
    {"quarn_sealer_new", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       return quarn_sealer_new(a.object.get(), 100, &a.sealer);
     }},
    {"quarn_sealer_new_unsized", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       return quarn_sealer_new_unsized(a.object.get(), &a.sealer);
     }},
    {"quarn_sealer_free", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       quarn_sealer_free(std::exchange(a.sealerToFree, nullptr));
       return int{QUARN_OK};
     }},
    {"quarn_opener_new", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       return quarn_opener_new(a.object.get(), &a.opener);
     }},
    {"quarn_opener_free", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       quarn_opener_free(std::exchange(a.openerToFree, nullptr));
       return int{QUARN_OK};
     }},
    {"quarn::Key from bytes", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       a.madeKey.emplace(a.key.data(), a.key.size());
       return int{QUARN_OK};
     }},
    {"quarn::Key from a vector", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       a.madeKey.emplace(a.keyVector);
       return int{QUARN_OK};
     }},
    {"quarn::Key::fromLibrary", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       a.madeKey.emplace(quarn::Key::fromLibrary());
       return int{QUARN_OK};
     }},
    {"quarn::Key::fromLibrary through the key file", LibraryKey::InTheKeyFile,
     QUARN_OK,
     [](KeyCallArguments& a) {
       a.madeKey.emplace(quarn::Key::fromLibrary());
       return int{QUARN_OK};
     }},
    {"quarn::Sealer", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       a.madeSealer.emplace(a.object, 100);
       return int{QUARN_OK};
     }},
    {"quarn::Sealer::unsized", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       a.madeSealer.emplace(quarn::Sealer::unsized(a.object));
       return int{QUARN_OK};
     }},
    {"quarn::Opener", LibraryKey::Installed, QUARN_OK,
     [](KeyCallArguments& a) {
       a.madeOpener.emplace(a.object);
       return int{QUARN_OK};
     }},
};

// After each call, nothing of any key it handled (the library key, the key
// it is given, the key file's) is in any register, at any width, on the
// stack below it or in a block it released.
TEST_F(KeyFileResidue, NoCallThatInstallsOrCopiesAKeyLeavesAnyOfIt) {
  const Bytes next = randomBytes(16, 46);
  const std::string hex = quarn_test::toHex(next);
  const std::string keyFile = dir_.write("key", hex + "\n");
  Secrets secrets = secretsOf({});
  secrets.add(fileSecrets(hex, hex));
  for (const KeyCall& c : kKeyCalls) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c_set_library_key(key_.data(), key_.size()), QUARN_OK);
    if (c.libraryKey == LibraryKey::InTheKeyFile)
      quarn_test::relyOnKeyFile(keyFile);
    KeyCallArguments arguments(next);
    int status = -1;
    EXPECT_EQ(residueOf([&] { status = c.call(arguments); }, secrets), "");
    EXPECT_EQ(status, c.status);
    unsetenv("QUARN_KEY_FILE");
  }
}

// ---- The key derivation and the chunked format's core ----

// A 16-byte key as the derivation handles it: the key, and the key XOR each
// HMAC pad (the blocks that start the inner and the outer hash; their
// windows of pad bytes alone are public).
Secrets derivationKeySecrets(const Bytes& key) {
  Secrets s;
  s.add("the input key", key);
  for (const unsigned char pad : {0x36, 0x5c}) {
    Bytes padded = key;
    for (auto& b : padded) b ^= pad;
    padded.resize(24, pad);
    s.add(pad == 0x36 ? "the key XOR ipad" : "the key XOR opad", padded);
  }
  return s;
}

TEST_F(ResidueTest, KeyDerivationLeavesNoKeyOrDerivedBytes) {
  const Bytes key = randomBytes(16, 90);
  const Bytes info = randomBytes(100, 91);
  const auto okm = std::make_unique<Bytes>(130);  // three HMAC blocks
  Bytes expected(130);
  quarn::detail::hkdfExpandSha512(key.data(), key.size(),
                                  {{info.data(), info.size()}}, expected.data(),
                                  expected.size());
  Secrets secrets = derivationKeySecrets(key);
  secrets.add("derived bytes", expected);
  // The inner hash of T(1): SHA-512 of the key XOR ipad (a block), the info
  // and the counter; the outer hash compresses it as its message.
  Bytes inner(128, 0x36);
  for (size_t i = 0; i < key.size(); ++i) inner[i] ^= key[i];
  inner.insert(inner.end(), info.begin(), info.end());
  inner.push_back(1);
  Bytes innerDigest(64);
  quarn::detail::sha512(inner.data(), inner.size(), innerDigest.data());
  secrets.add("the inner hash", innerDigest);
  EXPECT_EQ(residueOf(
                [&] {
                  quarn::detail::hkdfExpandSha512(key.data(), key.size(),
                                                  {{info.data(), info.size()}},
                                                  okm->data(), okm->size());
                },
                secrets),
            "");
  EXPECT_EQ(*okm, expected);
}

// A message's secrets: the input key with its pads, the derived GCM key
// and its AES-128 round keys, and the plaintext.
Secrets chunkedSecrets(const Bytes& key, const Bytes& salt,
                       const Bytes& context, const Bytes& payload) {
  namespace cs = quarn::detail::cobblestone;
  const cs::MessageSecrets message(key.data(), salt.data(), context.data(),
                                   context.size());
  Secrets s = derivationKeySecrets(key);
  s.add(quarn_test::aesKeySecrets(quarn_test::kKeyShapes[0], message.gcmKey()));
  s.add("plaintext", payload);
  return s;
}

TEST_F(ResidueTest, ChunkedSealAndOpenLeaveNoKeyOrPlaintext) {
  namespace cs = quarn::detail::cobblestone;
  const auto& gcm = quarn::detail::activeGcmKernels();
  const Bytes key = randomBytes(16, 92);
  const Bytes salt = randomBytes(24, 93);
  const Bytes context = randomBytes(5, 94);
  for (size_t n : {size_t{40}, size_t{16384 + 3000}}) {
    SCOPED_TRACE(std::to_string(n) + " bytes");
    const Bytes payload = randomBytes(n, 95);
    const Secrets secrets = chunkedSecrets(key, salt, context, payload);
    const auto sealed = std::make_unique<Bytes>(cs::sealedBytes(n));
    const auto opened = std::make_unique<Bytes>(n);
    EXPECT_EQ(residueOf(
                  [&] {
                    (void)cs::sealMessageWithSalt(
                        gcm, key.data(), salt.data(), context.data(),
                        context.size(), payload.data(), n, sealed->data());
                  },
                  secrets),
              "")
        << "one-call seal";
    uint64_t openedBytes = 0;
    EXPECT_EQ(residueOf(
                  [&] {
                    (void)cs::openMessage(gcm, key.data(), context.data(),
                                          context.size(), sealed->data(),
                                          sealed->size(), opened->data(),
                                          openedBytes);
                  },
                  secrets),
              "")
        << "one-call open";
    EXPECT_EQ(*opened, payload);

    // The streams: made, fed in two pieces and destroyed inside the call,
    // so that their buffers' wipes are seen.
    const auto streamed = std::make_unique<Bytes>(sealed->size() + n);
    EXPECT_EQ(
        residueOf(
            [&] {
              auto sealer = std::make_unique<cs::Sealer>(
                  gcm, key.data(), salt.data(), context.data(), context.size());
              uint64_t a = 0, b = 0, c = 0;
              (void)sealer->update(payload.data(), n / 2, streamed->data(), a);
              (void)sealer->update(payload.data() + n / 2, n - n / 2,
                                   streamed->data() + a, b);
              sealer->finish(streamed->data() + a + b, c);
              sealer.reset();
              auto opener = std::make_unique<cs::Opener>(
                  gcm, key.data(), context.data(), context.size());
              uint64_t d = 0, e = 0;
              (void)opener->update(sealed->data(), sealed->size(),
                                   opened->data(), d);
              (void)opener->finish(opened->data() + d, e);
              opener.reset();
            },
            secrets),
        "")
        << "the streams";
    EXPECT_EQ(*opened, payload);
    uint64_t ranged = 0;
    EXPECT_EQ(residueOf(
                  [&] {
                    (void)cs::openRange(
                        gcm, key.data(), context.data(), context.size(),
                        cs::memorySource(sealed->data(), sealed->size()), 1,
                        n - 1, opened->data(), ranged);
                  },
                  secrets),
              "")
        << "a range";
  }
}

}  // namespace
