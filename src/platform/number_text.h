// SPDX-License-Identifier: BSD-2-Clause
// Texts that name a number, put together at compile time from the number's
// own constant, so that no copy of the figure can drift from it.
#ifndef QUARN_NUMBER_TEXT_H
#define QUARN_NUMBER_TEXT_H

#include <cstddef>
#include <cstdint>

namespace quarn::detail {

// Room for the longest text; a longer one fails to compile.
inline constexpr size_t kNumberTextBytes = 96;

struct NumberText {
  char chars[kNumberTextBytes] = {};
};

constexpr NumberText withNumber(const char* before, uint64_t number,
                                const char* after) {
  char digits[20] = {};
  size_t count = 0;
  do digits[count++] = static_cast<char>('0' + number % 10);
  while ((number /= 10) != 0);
  NumberText text;
  size_t at = 0;
  for (; *before; ++before) text.chars[at++] = *before;
  while (count > 0) text.chars[at++] = digits[--count];
  for (; *after; ++after) text.chars[at++] = *after;
  return text;
}

}  // namespace quarn::detail

#endif  // QUARN_NUMBER_TEXT_H
