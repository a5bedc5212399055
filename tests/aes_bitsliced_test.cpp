// What the bitsliced kernel set adds to the checks every kernel set gets
// (aes_kernels_test.cpp): its S-box circuit against the FIPS-197 tables for
// every byte, long inputs against the portable set, and no trace of the key
// or the data left on the stack or in registers after a call.
#include <gtest/gtest.h>
#include <signal.h>
#include <ucontext.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "aes_bitsliced_sbox.h"
#include "aes_internal.h"
#include "aes_kernels.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn::detail::bitsliced::Slice;
using Bytes = std::vector<unsigned char>;

constexpr size_t kBlock = 16;

// The portable class's table lookup of one byte.
unsigned char tableLookup(bool inverse, unsigned char x) {
  AES a(AESKeyLength::AES_128);
  unsigned char state[4][4] = {{x}};
  if (inverse)
    AESInternal::InvSubBytes(a, state);
  else
    AESInternal::SubBytes(a, state);
  return state[0][0];
}

// The 256 bytes in four groups of 64, one per bit of the slices.
TEST(BitslicedSbox, CircuitMatchesTheTablesForEveryByte) {
  for (bool inverse : {false, true}) {
    for (unsigned int group = 0; group < 4; ++group) {
      Slice s[8] = {};
      for (unsigned int lane = 0; lane < 64; ++lane)
        for (unsigned int b = 0; b < 8; ++b)
          s[b] |= static_cast<Slice>(((64 * group + lane) >> b) & 1) << lane;
      if (inverse)
        quarn::detail::bitsliced::invSubBytes(s);
      else
        quarn::detail::bitsliced::subBytes(s);
      for (unsigned int lane = 0; lane < 64; ++lane) {
        const auto x = static_cast<unsigned char>(64 * group + lane);
        unsigned int y = 0;
        for (unsigned int b = 0; b < 8; ++b)
          y |= static_cast<unsigned int>((s[b] >> lane) & 1) << b;
        ASSERT_EQ(y, tableLookup(inverse, x))
            << (inverse ? "InvSubBytes" : "SubBytes") << " of " << int{x};
      }
    }
  }
}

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

Bytes randomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& x : b) x = static_cast<unsigned char>(rng());
  return b;
}

// One kernel call on a fresh schedule; `data` is ciphered in place.
void runInPlace(const AesKernels& set, AesBlockKernel AesKernels::*kernel,
                AESKeyLength length, const Bytes& key, Bytes& chain,
                Bytes& data) {
  AES a(length);
  Bytes schedule(AESInternal::roundKeyBytes(a));
  set.expandKey(key.data(), AESInternal::keyWords(a), schedule.data());
  (set.*kernel)(schedule.data(), AESInternal::rounds(a), chain.data(),
                data.data(), data.data(), data.size() / kBlock);
}

// Many batches, and a last one that is not full.
TEST(BitslicedKernels, LongInputsMatchPortable) {
  std::mt19937 rng(1997);
  for (const KernelMode& mode : kModes) {
    for (AESKeyLength length : kKeyLengths) {
      for (size_t blocks : {1027u, 16385u}) {
        SCOPED_TRACE(std::string(mode.name) + ", Nk " +
                     std::to_string(AESInternal::keyWords(AES(length))) + ", " +
                     std::to_string(blocks) + " blocks");
        const Bytes key = randomBytes(rng, 32);
        const Bytes iv = randomBytes(rng, kBlock);
        const Bytes in = randomBytes(rng, blocks * kBlock);
        Bytes expected = in, expectedChain = iv;
        runInPlace(quarn::detail::portableAesKernels(), mode.kernel, length,
                   key, expectedChain, expected);
        Bytes got = in, chain = iv;
        runInPlace(quarn::detail::bitslicedAesKernels(), mode.kernel, length,
                   key, chain, got);
        ASSERT_EQ(got, expected);
        ASSERT_EQ(chain, expectedChain);
      }
    }
  }
}

// Runs a function on a stack of its own, filled with one byte value before
// each run, and keeps that stack's bytes afterwards. Two runs of the same
// code on different secrets leave the same bytes exactly where nothing of the
// secrets is left.
class PrivateStack {
 public:
  Bytes run(void (*task)()) {
    std::memset(stack_.data(), 0xa5, stack_.size());
    ucontext_t caller;
    ucontext_t callee;
    getcontext(&callee);
    // The task starts from zeroed registers, not from values of the test's.
    std::memset(&callee.uc_mcontext.gregs, 0, sizeof callee.uc_mcontext.gregs);
    callee.uc_stack.ss_sp = stack_.data();
    callee.uc_stack.ss_size = stack_.size();
    callee.uc_link = &caller;
    makecontext(&callee, task, 0);
    swapcontext(&caller, &callee);
    return stack_;
  }

 private:
  Bytes stack_ = Bytes(256 * 1024);
};

// What one run works on, at the same addresses in every run.
struct Secrets {
  Bytes key = Bytes(32);
  Bytes schedule = Bytes(15 * kBlock);
  Bytes chain = Bytes(kBlock);
  Bytes in = Bytes(9 * kBlock);  // two full batches and one block
  Bytes out = Bytes(9 * kBlock);

  // New values in the same buffers.
  void fill(unsigned int seed) {
    std::mt19937 rng(seed);
    for (Bytes* b : {&key, &chain, &in})
      for (auto& x : *b) x = static_cast<unsigned char>(rng());
  }
};

Secrets secrets;  // what the tasks below work on

// Every call of the set for every key length, apart and in place; then a
// signal, whose frame holds the registers as the last call left them.
void callEveryKernel() {
  const AesKernels& set = quarn::detail::bitslicedAesKernels();
  Secrets& s = secrets;
  for (AESKeyLength length : kKeyLengths) {
    AES a(length);
    set.expandKey(s.key.data(), AESInternal::keyWords(a), s.schedule.data());
    for (const KernelMode& mode : kModes) {
      (set.*mode.kernel)(s.schedule.data(), AESInternal::rounds(a),
                         s.chain.data(), s.in.data(), s.out.data(),
                         s.in.size() / kBlock);
      (set.*mode.kernel)(s.schedule.data(), AESInternal::rounds(a),
                         s.chain.data(), s.out.data(), s.out.data(),
                         s.out.size() / kBlock);
    }
  }
  raise(SIGUSR1);
}

// The control: a function that leaves the key in its frame.
[[gnu::noinline]] void leaveKeyOnStack() {
  volatile unsigned char copy[32];
  for (size_t i = 0; i < sizeof copy; ++i) copy[i] = secrets.key[i];
}

// The offset of the first byte where two stacks differ, or -1.
long firstDifference(const Bytes& a, const Bytes& b) {
  const auto at = std::mismatch(a.begin(), a.end(), b.begin());
  return at.first == a.end() ? -1 : at.first - a.begin();
}

// The stack after two runs on different keys and data; the first run
// resolves the library's symbols, whose resolver saves registers on the
// stack.
long secretsOnStack(void (*task)()) {
  PrivateStack stack;
  secrets.fill(1);
  stack.run(task);
  const Bytes first = stack.run(task);
  secrets.fill(2);
  return firstDifference(first, stack.run(task));
}

// While it lives, SIGUSR1 runs a handler that does nothing, on the stack the
// thread is on.
class NoOpSigusr1Handler {
 public:
  NoOpSigusr1Handler() {
    struct sigaction ignore = {};
    ignore.sa_handler = [](int) {};
    sigaction(SIGUSR1, &ignore, &previous_);
  }
  ~NoOpSigusr1Handler() { sigaction(SIGUSR1, &previous_, nullptr); }
  NoOpSigusr1Handler(const NoOpSigusr1Handler&) = delete;
  NoOpSigusr1Handler& operator=(const NoOpSigusr1Handler&) = delete;

 private:
  struct sigaction previous_;
};

TEST(BitslicedKernels, LeaveNothingOfKeyOrDataOnTheStackOrInRegisters) {
  const NoOpSigusr1Handler handler;
  ASSERT_GE(secretsOnStack(leaveKeyOnStack), 0) << "the control went unseen";
  EXPECT_EQ(secretsOnStack(callEveryKernel), -1)
      << "the stack differs between two keys at this offset";
}

}  // namespace
