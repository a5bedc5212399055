// SPDX-License-Identifier: BSD-2-Clause
// A count in a message with its noun in the number the count takes: "1
// byte", "2 bytes", "0 bytes". Every message that gives a count builds it
// here.
#ifndef QUARN_TOOLS_COUNTED_H
#define QUARN_TOOLS_COUNTED_H

#include <cstdint>
#include <string>

inline std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

inline std::string countedBytes(uint64_t n) {
  return counted(n, "byte", "bytes");
}

#endif  // QUARN_TOOLS_COUNTED_H
