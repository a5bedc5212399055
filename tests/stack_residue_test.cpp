// No key material is left in registers or on the stack after a call.
//
// Each call runs on a thread whose stack is a buffer of the test's own,
// filled with a pattern first. After the call the thread raises a signal:
// the kernel then saves the whole register file (XMM/YMM/ZMM included) in a
// signal frame on that stack, so whatever a call left in a register lands
// in the buffer. The buffer is then searched for any 8 consecutive bytes of
// the key, of its round keys, and of the round keys of the equivalent
// inverse cipher (InvMixColumns applied to rounds 1..Nr-1), which the x86
// kernels use for decryption.
//
// The keys live in static storage, never on the scanned stack, so anything
// found there was copied by the code under test.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "aes.h"
#include "aes_internal.h"
#include "aes_kernels.h"
#include "compressor.h"

namespace {

constexpr size_t kStackBytes = 512 * 1024;
constexpr unsigned char kStackFill = 0xa5;
constexpr size_t kNeedleBytes = 8;

alignas(64) unsigned char gStack[kStackBytes];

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

void ignoreSignal(int) {}

struct ThreadCall {
  const std::function<void()>* call;
};

void* runThenRaise(void* arg) {
  (*static_cast<ThreadCall*>(arg)->call)();
  raise(SIGUSR1);
  return nullptr;
}

// Runs call on a thread whose stack is gStack, then raises SIGUSR1 there.
void runOnScannedStack(const std::function<void()>& call) {
  std::memset(gStack, kStackFill, sizeof gStack);
  struct sigaction action = {};
  action.sa_handler = ignoreSignal;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstack(&attr, gStack, sizeof gStack), 0);
  ThreadCall arg{&call};
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, runThenRaise, &arg), 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  pthread_attr_destroy(&attr);
}

// The 16-byte keys a kernel may hold for this key: the key itself, the
// round keys and the inverse cipher's round keys.
std::vector<std::vector<unsigned char>> keyMaterial(AESKeyLength length,
                                                    size_t keyBytes) {
  AES aes(length);
  const size_t rounds = AESInternal::rounds(aes);
  std::vector<unsigned char> schedule(AESInternal::roundKeyBytes(aes));
  AESInternal::KeyExpansion(aes, gKey, schedule.data());

  std::vector<std::vector<unsigned char>> pieces;
  pieces.emplace_back(gKey, gKey + keyBytes);
  for (size_t r = 0; r <= rounds; ++r) {
    const unsigned char* k = schedule.data() + 16 * r;
    pieces.emplace_back(k, k + 16);
    if (r == 0 || r == rounds) continue;
    unsigned char state[4][4];
    for (int i = 0; i < 16; ++i) state[i % 4][i / 4] = k[i];
    AESInternal::InvMixColumns(aes, state);
    std::vector<unsigned char> inverse(16);
    for (int i = 0; i < 16; ++i) inverse[i] = state[i % 4][i / 4];
    pieces.push_back(inverse);
  }
  return pieces;
}

// Where in gStack some 8 consecutive bytes of a piece occur, as text; empty
// when none does.
std::string findResidue(const std::vector<std::vector<unsigned char>>& keys) {
  for (size_t p = 0; p < keys.size(); ++p) {
    const auto& piece = keys[p];
    for (size_t at = 0; at + kNeedleBytes <= piece.size(); ++at) {
      const void* hit =
          memmem(gStack, sizeof gStack, piece.data() + at, kNeedleBytes);
      if (hit)
        return "bytes " + std::to_string(at) + ".." +
               std::to_string(at + kNeedleBytes - 1) + " of key piece " +
               std::to_string(p) + " at stack offset " +
               std::to_string(static_cast<const unsigned char*>(hit) - gStack);
    }
  }
  return "";
}

struct Length {
  const char* name;
  AESKeyLength length;
  size_t keyBytes;
};

const Length kLengths[] = {{"AES-128", AESKeyLength::AES_128, 16},
                           {"AES-192", AESKeyLength::AES_192, 24},
                           {"AES-256", AESKeyLength::AES_256, 32}};

// One AES operation in array or vector form, as a caller writes it.
struct AesCall {
  const char* name;
  void (*run)(AES& aes, size_t keyBytes);
};

template <unsigned char* (AES::*Op)(const unsigned char*, unsigned int,
                                    const unsigned char*)>
void arrayEcb(AES& aes, size_t) {
  delete[](aes.*Op)(gData, sizeof gData, gKey);
}

template <unsigned char* (AES::*Op)(const unsigned char*, unsigned int,
                                    const unsigned char*, const unsigned char*)>
void arrayChained(AES& aes, size_t) {
  delete[](aes.*Op)(gData, sizeof gData, gKey, gIv);
}

using Bytes = std::vector<unsigned char>;

template <Bytes (AES::*Op)(Bytes, Bytes)>
void vectorEcb(AES& aes, size_t keyBytes) {
  (aes.*Op)(Bytes(gData, gData + sizeof gData), Bytes(gKey, gKey + keyBytes));
}

template <Bytes (AES::*Op)(Bytes, Bytes, Bytes)>
void vectorChained(AES& aes, size_t keyBytes) {
  (aes.*Op)(Bytes(gData, gData + sizeof gData), Bytes(gKey, gKey + keyBytes),
            Bytes(gIv, gIv + sizeof gIv));
}

const AesCall kAesCalls[] = {
    {"EncryptECB array", arrayEcb<&AES::EncryptECB>},
    {"DecryptECB array", arrayEcb<&AES::DecryptECB>},
    {"EncryptCBC array", arrayChained<&AES::EncryptCBC>},
    {"DecryptCBC array", arrayChained<&AES::DecryptCBC>},
    {"EncryptCFB array", arrayChained<&AES::EncryptCFB>},
    {"DecryptCFB array", arrayChained<&AES::DecryptCFB>},
    {"EncryptECB vector", vectorEcb<&AES::EncryptECB>},
    {"DecryptECB vector", vectorEcb<&AES::DecryptECB>},
    {"EncryptCBC vector", vectorChained<&AES::EncryptCBC>},
    {"DecryptCBC vector", vectorChained<&AES::DecryptCBC>},
    {"EncryptCFB vector", vectorChained<&AES::EncryptCFB>},
    {"DecryptCFB vector", vectorChained<&AES::DecryptCFB>},
};

class StackResidue : public ::testing::Test {
 protected:
  void SetUp() override {
    fillStatics();
    std::cout << "[ aes      ] " << quarn::detail::activeAesKernels().name
              << "\n";
  }
};

TEST_F(StackResidue, ScanFindsAKeyLeftInARegister) {
  // The control: a key deliberately left in XMM7 must be found, or the scan
  // proves nothing.
  runOnScannedStack([] {
    __asm__ volatile("movdqu (%0), %%xmm7" : : "r"(gKey) : "xmm7", "memory");
  });
  EXPECT_NE(findResidue(keyMaterial(AESKeyLength::AES_128, 16)), "");
}

TEST_F(StackResidue, AesFormsLeaveNoKeyMaterial) {
  for (const Length& length : kLengths) {
    const auto keys = keyMaterial(length.length, length.keyBytes);
    for (const AesCall& call : kAesCalls) {
      runOnScannedStack([&] {
        AES aes(length.length);
        call.run(aes, length.keyBytes);
      });
      EXPECT_EQ(findResidue(keys), "") << length.name << " " << call.name;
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

void sealAndOpenWithVectors() {
  std::vector<unsigned char> sealed, opened;
  ASSERT_EQ(compress_image(gData, sizeof gData, sealed), QUARN_OK);
  ASSERT_EQ(decompress_image(std::move(sealed), opened), QUARN_OK);
}

void setLibraryKeyFromVector() {
  ASSERT_EQ(set_library_key(std::vector<unsigned char>(gKey, gKey + 16)),
            QUARN_OK);
}

TEST_F(StackResidue, EntryPointsLeaveNoKeyMaterial) {
  const struct {
    const char* name;
    void (*call)();
  } calls[] = {
      {"c_set_library_key", setLibraryKey},
      {"set_library_key", setLibraryKeyFromVector},
      {"c_compress_image and c_decompress_image", sealAndOpenWithCEntryPoints},
      {"compress_image and decompress_image", sealAndOpenWithVectors},
  };
  const auto keys = keyMaterial(AESKeyLength::AES_128, 16);
  for (const auto& c : calls) {
    runOnScannedStack(c.call);
    EXPECT_EQ(findResidue(keys), "") << c.name;
  }
}

}  // namespace
