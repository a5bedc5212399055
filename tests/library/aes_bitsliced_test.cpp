// SPDX-License-Identifier: BSD-2-Clause
// What the bitsliced kernel set adds to the checks every kernel set gets
// (aes_kernels_test.cpp): its S-box circuit against the FIPS-197 tables for
// every byte, long inputs against the portable set, and no trace of the key
// or the data left on the stack or in registers after a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "aes_operations.h"
#include "bytes.h"
#include "expect_bytes.h"
#include "kernel_sets.h"
#include "kernels/aes/aes_bitsliced_sbox.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_portable.h"
#include "private_stack.h"
#include "test_support.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn::detail::bitsliced::Slice;
using quarn_test::Bytes;
using quarn_test::expandKey;
using quarn_test::kAesBlock;
using quarn_test::keyShape;
using quarn_test::KeyShape;
using quarn_test::kKeyShapes;
using quarn_test::kModeOperations;
using quarn_test::ModeOperation;
using quarn_test::randomBytes;

// The portable step's table lookup of one byte.
unsigned char tableLookup(bool inverse, unsigned char x) {
  unsigned char state[4][4] = {{x}};
  if (inverse)
    quarn::detail::aes_portable::InvSubBytes(state);
  else
    quarn::detail::aes_portable::SubBytes(state);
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

// One kernel call on a fresh schedule; `data` is ciphered in place.
void runInPlace(const AesKernels& set, AesBlockKernel AesKernels::*kernel,
                const KeyShape& shape, const Bytes& key, Bytes& chain,
                Bytes& data) {
  const Bytes schedule = expandKey(set, shape, key);
  (set.*kernel)(schedule.data(), shape.rounds, chain.data(), data.data(),
                data.data(), data.size() / kAesBlock);
}

// Many batches, and a last one that is not full.
TEST(BitslicedKernels, LongInputsMatchPortable) {
  std::mt19937 rng(1997);
  for (const ModeOperation& op : kModeOperations) {
    for (const KeyShape& shape : kKeyShapes) {
      for (size_t blocks : {1027u, 16385u}) {
        SCOPED_TRACE(std::string(op.name) + ", Nk " + std::to_string(shape.nk) +
                     ", " + std::to_string(blocks) + " blocks");
        const Bytes key = randomBytes(32, rng);
        const Bytes iv = randomBytes(kAesBlock, rng);
        const Bytes in = randomBytes(blocks * kAesBlock, rng);
        Bytes expected = in, expectedChain = iv;
        runInPlace(quarn::detail::portableAesKernels(), op.kernel, shape, key,
                   expectedChain, expected);
        Bytes got = in, chain = iv;
        runInPlace(quarn::detail::bitslicedAesKernels(), op.kernel, shape, key,
                   chain, got);
        ASSERT_BYTES_EQ(got, expected);
        ASSERT_BYTES_EQ(chain, expectedChain);
      }
    }
  }
}

// What one run works on, at the same addresses in every run.
struct Secrets {
  Bytes key = Bytes(32);
  Bytes schedule = Bytes(keyShape(AESKeyLength::AES_256).scheduleBytes());
  Bytes chain = Bytes(kAesBlock);
  Bytes in = Bytes(9 * kAesBlock);  // two full batches and one block
  Bytes out = Bytes(9 * kAesBlock);

  // New values in the same buffers.
  void fill(unsigned int seed) {
    std::mt19937 rng(seed);
    for (Bytes* b : {&key, &chain, &in}) {
      const Bytes values = randomBytes(b->size(), rng);
      std::copy(values.begin(), values.end(), b->begin());
    }
  }
};

Secrets secrets;  // what the tasks below work on

// Every call of the set for every key length, apart and in place.
void callEveryKernel() {
  const AesKernels& set = quarn::detail::bitslicedAesKernels();
  Secrets& s = secrets;
  for (const KeyShape& shape : kKeyShapes) {
    set.expandKey(s.key.data(), shape.nk, s.schedule.data());
    for (const ModeOperation& op : kModeOperations) {
      (set.*op.kernel)(s.schedule.data(), shape.rounds, s.chain.data(),
                       s.in.data(), s.out.data(), s.in.size() / kAesBlock);
      (set.*op.kernel)(s.schedule.data(), shape.rounds, s.chain.data(),
                       s.out.data(), s.out.data(), s.out.size() / kAesBlock);
    }
  }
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

// Where a private stack (private_stack.h) differs after two runs of `task`
// on different keys and data, or -1: two runs of the same code leave the
// same bytes exactly where nothing of the secrets is left. A run before them
// resolves the library's symbols, whose resolver saves registers on the
// stack.
long secretsOnStack(void (*task)()) {
  quarn_test::PrivateStack stack;
  secrets.fill(1);
  stack.run(task);
  const Bytes first = stack.run(task);
  secrets.fill(2);
  return firstDifference(first, stack.run(task));
}

TEST(BitslicedKernels, LeaveNothingOfKeyOrDataOnTheStackOrInRegisters) {
  ASSERT_GE(secretsOnStack(leaveKeyOnStack), 0) << "the control went unseen";
  EXPECT_EQ(secretsOnStack(callEveryKernel), -1)
      << "the stack differs between two keys at this offset";
}

}  // namespace
