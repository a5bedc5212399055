// SPDX-License-Identifier: BSD-2-Clause
// EXPECT_BYTES_EQ and ASSERT_BYTES_EQ compare two byte strings and, when
// they differ, show both in hex from the first difference on, so that a
// failing comparison of ciphertexts or containers can be read.
#ifndef QUARN_TESTS_EXPECT_BYTES_H
#define QUARN_TESTS_EXPECT_BYTES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "bytes.h"

namespace quarn_test {

// Up to this many bytes are shown whole; of longer ones, this many from the
// 16-byte block that holds the first difference.
constexpr size_t kShownBytes = 32;

inline std::string hexExcerpt(const Bytes& bytes, size_t from) {
  if (from >= bytes.size())
    return from ? "(ends before byte " + std::to_string(from) + ")" : "(empty)";
  const size_t n = std::min(kShownBytes, bytes.size() - from);
  std::string text = toHex(bytes.data() + from, n);
  if (from > 0) text = "[from byte " + std::to_string(from) + "] " + text;
  if (from + n < bytes.size()) text += "...";
  return text;
}

inline ::testing::AssertionResult bytesEqual(const char* aText,
                                             const char* bText, const Bytes& a,
                                             const Bytes& b) {
  if (a == b) return ::testing::AssertionSuccess();
  const size_t common = std::min(a.size(), b.size());
  const size_t first =
      std::mismatch(a.begin(), a.begin() + common, b.begin()).first - a.begin();
  const bool whole = a.size() <= kShownBytes && b.size() <= kShownBytes;
  const size_t from = whole ? 0 : first / 16 * 16;
  return ::testing::AssertionFailure()
         << aText << " (" << a.size() << " bytes) and " << bText << " ("
         << b.size() << " bytes) first differ at byte " << first << ":\n  "
         << aText << ": " << hexExcerpt(a, from) << "\n  " << bText << ": "
         << hexExcerpt(b, from);
}

}  // namespace quarn_test

#define EXPECT_BYTES_EQ(a, b) \
  EXPECT_PRED_FORMAT2(::quarn_test::bytesEqual, a, b)
#define ASSERT_BYTES_EQ(a, b) \
  ASSERT_PRED_FORMAT2(::quarn_test::bytesEqual, a, b)

#endif  // QUARN_TESTS_EXPECT_BYTES_H
