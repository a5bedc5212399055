// No key material is left in registers or on the stack after a call.
//
// Each call runs on a private stack (private_stack.h), which afterwards
// holds the registers as the call left them in a signal frame. The stack is
// then searched for any 8 consecutive bytes of the key, of its round keys,
// and of the round keys of the equivalent inverse cipher (InvMixColumns
// applied to rounds 1..Nr-1), which the x86 kernels use for decryption.
//
// The keys live in static storage, never on the scanned stack, so anything
// found there was copied by the code under test.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "aes.h"
#include "aes/aes_kernels.h"
#include "aes/aes_portable.h"
#include "aes_operations.h"
#include "bytes.h"
#include "compressor.h"
#include "dispatch/active_kernels.h"
#include "private_stack.h"

namespace {

using quarn_test::Bytes;

constexpr size_t kNeedleBytes = 8;

// Key bytes that no test code copies onto the stack: made from a counter so
// that no byte pattern of the stack fill or of zeros occurs in them.
unsigned char gKey[32];
unsigned char gIv[16];
unsigned char gData[4096];

void fillStatics() {
  for (size_t i = 0; i < sizeof gKey; ++i)
    gKey[i] = static_cast<unsigned char>(0x3b + 29 * i);
  for (size_t i = 0; i < sizeof gIv; ++i)
    gIv[i] = static_cast<unsigned char>(0x11 + 7 * i);
  for (size_t i = 0; i < sizeof gData; ++i)
    gData[i] = static_cast<unsigned char>(i * 131 + 5);
}

// The 16-byte keys a kernel may hold for this key: the key itself, the
// round keys and the inverse cipher's round keys.
std::vector<Bytes> keyMaterial(AESKeyLength length, size_t keyBytes) {
  const quarn_test::KeyShape& shape = quarn_test::keyShape(length);
  const size_t rounds = shape.rounds;
  Bytes schedule(shape.scheduleBytes());
  quarn::detail::aes_portable::KeyExpansion(gKey, shape.nk, schedule.data());

  std::vector<Bytes> pieces;
  pieces.emplace_back(gKey, gKey + keyBytes);
  for (size_t r = 0; r <= rounds; ++r) {
    const unsigned char* k = schedule.data() + 16 * r;
    pieces.emplace_back(k, k + 16);
    if (r == 0 || r == rounds) continue;
    unsigned char state[4][4];
    for (int i = 0; i < 16; ++i) state[i % 4][i / 4] = k[i];
    quarn::detail::aes_portable::InvMixColumns(state);
    Bytes inverse(16);
    for (int i = 0; i < 16; ++i) inverse[i] = state[i % 4][i / 4];
    pieces.push_back(inverse);
  }
  return pieces;
}

// Where in the stack some 8 consecutive bytes of a piece occur, as text;
// empty when none does.
std::string findResidue(const Bytes& stack, const std::vector<Bytes>& keys) {
  for (size_t p = 0; p < keys.size(); ++p) {
    const auto& piece = keys[p];
    for (size_t at = 0; at + kNeedleBytes <= piece.size(); ++at) {
      const void* hit =
          memmem(stack.data(), stack.size(), piece.data() + at, kNeedleBytes);
      if (hit)
        return "bytes " + std::to_string(at) + ".." +
               std::to_string(at + kNeedleBytes - 1) + " of key piece " +
               std::to_string(p) + " at stack offset " +
               std::to_string(static_cast<const unsigned char*>(hit) -
                              stack.data());
    }
  }
  return "";
}

// One AES operation in one form, as a caller writes it: the array form on
// the static buffers, the vector form on copies of them.
void callForm(AES& aes, const quarn_test::ModeOperation& op,
              quarn_test::Form form, size_t keyBytes) {
  if (form == quarn_test::Form::Array) {
    delete[] op.arrayForm(aes, gData, sizeof gData, gKey, gIv);
    return;
  }
  op.vectorForm(aes, Bytes(gData, gData + sizeof gData),
                Bytes(gKey, gKey + keyBytes), Bytes(gIv, gIv + sizeof gIv));
}

// Without optimization the compiler gives every local a stack slot of its
// own, key words included, and nothing wipes those slots: the property is
// one of optimized builds (Release, RelWithDebInfo, MinSizeRel).
constexpr bool kOptimizedBuild =
#ifdef __OPTIMIZE__
    true;
#else
    false;
#endif

constexpr const char* kUnoptimizedBuild =
    "an unoptimized build keeps every local in a stack slot";

class StackResidue : public ::testing::Test {
 protected:
  void SetUp() override {
    fillStatics();
    std::cout << "[ aes      ] " << quarn::detail::activeAesKernels().name
              << "\n";
  }

  // What `call` left on the private stack: where a piece of `keys` is found
  // there, or empty.
  std::string residueOf(const std::function<void()>& call,
                        const std::vector<Bytes>& keys) {
    return findResidue(stack_.run(call), keys);
  }

 private:
  quarn_test::PrivateStack stack_;
};

TEST_F(StackResidue, ScanFindsAKeyLeftInARegister) {
  // The control: a key deliberately left in XMM7 must be found, or the scan
  // proves nothing.
  const auto leaveKeyInXmm7 = [] {
    __asm__ volatile("movdqu (%0), %%xmm7" : : "r"(gKey) : "xmm7", "memory");
  };
  EXPECT_NE(residueOf(leaveKeyInXmm7, keyMaterial(AESKeyLength::AES_128, 16)),
            "");
}

TEST_F(StackResidue, AesFormsLeaveNoKeyMaterial) {
  if (!kOptimizedBuild) GTEST_SKIP() << kUnoptimizedBuild;
  for (const quarn_test::KeyShape& shape : quarn_test::kKeyShapes) {
    const auto keys = keyMaterial(shape.length, shape.keyBytes());
    for (const quarn_test::ModeOperation& op : quarn_test::kModeOperations) {
      for (const quarn_test::Form form : quarn_test::kForms) {
        const auto runCall = [&] {
          AES aes(shape.length);
          callForm(aes, op, form, shape.keyBytes());
        };
        EXPECT_EQ(residueOf(runCall, keys), "")
            << shape.name << " " << op.name << ", "
            << quarn_test::formName(form);
      }
    }
  }
}

// The library key is gKey's first 16 bytes.
void setLibraryKey() { ASSERT_EQ(c_set_library_key(gKey, 16), QUARN_OK); }

void sealAndOpenWithCEntryPoints() {
  static Byte sealed[sizeof gData + 160];
  static Byte opened[sizeof gData + 160];
  uint64_t sealedLen = 0, openedLen = 0;
  ASSERT_EQ(c_compress_image(gData, sizeof gData, sealed, sealedLen), QUARN_OK);
  ASSERT_EQ(c_decompress_image(sealed, sealedLen, opened, openedLen), QUARN_OK);
}

void sealAndOpenWithCheckedEntryPoints() {
  static Byte sealed[sizeof gData + 160];
  static Byte opened[sizeof gData + 160];
  uint64_t sealedLen = 0, openedLen = 0;
  ASSERT_EQ(quarn_seal(gData, sizeof gData, sealed, sizeof sealed, &sealedLen),
            QUARN_OK);
  ASSERT_EQ(quarn_open(sealed, sealedLen, opened, sizeof opened, &openedLen),
            QUARN_OK);
}

void sealAndOpenWithVectors() {
  Bytes sealed, opened;
  ASSERT_EQ(compress_image(gData, sizeof gData, sealed), QUARN_OK);
  ASSERT_EQ(decompress_image(std::move(sealed), opened), QUARN_OK);
}

void setLibraryKeyFromVector() {
  ASSERT_EQ(set_library_key(Bytes(gKey, gKey + 16)), QUARN_OK);
}

TEST_F(StackResidue, EntryPointsLeaveNoKeyMaterial) {
  if (!kOptimizedBuild) GTEST_SKIP() << kUnoptimizedBuild;
  const struct {
    const char* name;
    void (*call)();
  } calls[] = {
      {"c_set_library_key", setLibraryKey},
      {"set_library_key", setLibraryKeyFromVector},
      {"c_compress_image and c_decompress_image", sealAndOpenWithCEntryPoints},
      {"quarn_seal and quarn_open", sealAndOpenWithCheckedEntryPoints},
      {"compress_image and decompress_image", sealAndOpenWithVectors},
  };
  const auto keys = keyMaterial(AESKeyLength::AES_128, 16);
  for (const auto& c : calls) {
    EXPECT_EQ(residueOf(c.call, keys), "") << c.name;
  }
}

}  // namespace
