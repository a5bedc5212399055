// SPDX-License-Identifier: BSD-2-Clause
// The wipe helpers of platform/secret_memory.h on their own. What every
// path of the library leaves behind is checked in residue_test.cpp.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/secret_memory.h"
#include "released_blocks.h"

namespace {

using quarn::detail::SecretArray;
using quarn::detail::SecretBuffer;
using quarn::detail::secureWipe;

TEST(SecureWipe, ZeroesExactlyTheGivenBytes) {
  unsigned char buf[40];
  std::memset(buf, 0xcc, sizeof buf);
  secureWipe(buf + 3, 30);
  for (size_t i = 0; i < sizeof buf; ++i)
    EXPECT_EQ(buf[i], i >= 3 && i < 33 ? 0 : 0xcc) << i;
  secureWipe(nullptr, 0);
}

// What the one block a SecretBuffer releases holds by then.
struct ReleasedBlock {
  size_t blocks = 0;
  bool allZero = false;
};

void lookAtBlock(void* context, const unsigned char* block, size_t n) {
  auto& seen = *static_cast<ReleasedBlock*>(context);
  ++seen.blocks;
  seen.allZero = true;
  for (size_t i = 0; i < n; ++i) seen.allZero &= block[i] == 0;
}

TEST(SecretBuffer, IsWipedBeforeItIsReleased) {
  ReleasedBlock seen;
  {
    const quarn_test::ReleaseWatch watch(lookAtBlock, &seen);
    SecretBuffer buf(64);
    std::memset(buf.data(), 0x5a, buf.size());
  }
  EXPECT_EQ(seen.blocks, 1u);
  EXPECT_TRUE(seen.allZero);
}

TEST(SecretArray, IsWipedWhenItGoesOutOfScope) {
  alignas(SecretArray<unsigned char, 32>) unsigned char
      room[sizeof(SecretArray<unsigned char, 32>)];
  auto* array = new (room) SecretArray<unsigned char, 32>;
  std::memset(array->data(), 0x5a, array->size());
  array->~SecretArray();
  for (unsigned char b : room) EXPECT_EQ(b, 0);
}

}  // namespace
