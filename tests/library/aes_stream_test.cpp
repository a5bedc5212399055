// SPDX-License-Identifier: BSD-2-Clause
// The cipher in pieces: for every mode operation and key length, a message
// run through one stream in pieces of whole blocks (single blocks, uneven
// pieces, empty ones, one piece) gives the bytes of the class's array form
// on the whole message, so the chain of CBC and CFB carries across pieces.
#include "classes/aes_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "aes_operations.h"
#include "bytes.h"
#include "expect_bytes.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::kAesBlock;
using quarn_test::kKeyShapes;
using quarn_test::kModeOperations;
using quarn_test::randomBytes;

// Block counts that add up to `blocks`.
std::vector<std::vector<size_t>> blockSplits(size_t blocks, std::mt19937& rng) {
  std::vector<std::vector<size_t>> splits = {{blocks},
                                             std::vector<size_t>(blocks, 1)};
  for (int r = 0; r < 3; ++r) {
    std::vector<size_t> split;
    for (size_t left = blocks; left > 0;) {
      const size_t n = std::uniform_int_distribution<size_t>(0, 20)(rng);
      split.push_back(std::min(n, left));
      left -= split.back();
    }
    splits.push_back(split);
  }
  return splits;
}

TEST(AesStreamTest, PiecesGiveTheBytesOfOneCall) {
  std::mt19937 rng(31);
  for (const auto& shape : kKeyShapes) {
    for (const auto& op : kModeOperations) {
      SCOPED_TRACE(std::string(shape.name) + " " + op.name);
      const Bytes key = randomBytes(shape.keyBytes(), rng);
      const Bytes iv = randomBytes(kAesBlock, rng);
      for (size_t blocks : {0, 1, 2, 17, 40}) {
        SCOPED_TRACE(blocks);
        const Bytes message = randomBytes(blocks * kAesBlock, rng);
        AES cipher(shape.length);
        const std::unique_ptr<unsigned char[]> whole(op.arrayForm(
            cipher, message.data(), static_cast<unsigned int>(message.size()),
            key.data(), iv.data()));
        const Bytes expected(whole.get(), whole.get() + message.size());
        for (const auto& split : blockSplits(blocks, rng)) {
          quarn::detail::AesStream stream(op.kernel, key.data(), shape.nk,
                                          op.chained() ? iv.data() : nullptr);
          Bytes out = message;  // each piece in place, as the command runs it
          size_t at = 0;
          for (size_t n : split) {
            stream.run(out.data() + at, out.data() + at, n);
            at += n * kAesBlock;
          }
          EXPECT_BYTES_EQ(out, expected);
        }
      }
    }
  }
}

}  // namespace
