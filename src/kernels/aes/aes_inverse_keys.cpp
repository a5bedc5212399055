// SPDX-License-Identifier: BSD-2-Clause
#include "kernels/aes/aes_inverse_keys.h"

#include <cstdint>
#include <cstring>

#include "kernels/aes/aes_sizes.h"

namespace quarn::detail {
namespace {

// A column of a round key, byte i of the column in bits 8i..8i+7.
uint32_t loadColumn(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

void storeColumn(unsigned char* p, uint32_t w) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(w >> (8 * i));
}

// Each byte times x in GF(2^8), all four at once, by mask and multiply.
uint32_t xtimes(uint32_t w) {
  return ((w & 0x7f7f7f7fU) << 1) ^ (((w >> 7) & 0x01010101U) * 0x1bU);
}

uint32_t rotateDown(uint32_t w, unsigned int bytes) {
  return w >> (8 * bytes) | w << (32 - 8 * bytes);
}

// InvMixColumns of one column: byte i becomes
// {0e}a[i] + {0b}a[i+1] + {0d}a[i+2] + {09}a[i+3], the multiples made by
// doubling: {09} = {08}+{01}, {0b} = {08}+{02}+{01}, {0d} = {08}+{04}+{01},
// {0e} = {08}+{04}+{02}.
uint32_t invMixColumn(uint32_t x1) {
  const uint32_t x2 = xtimes(x1);
  const uint32_t x4 = xtimes(x2);
  const uint32_t x8 = xtimes(x4);
  return (x8 ^ x4 ^ x2) ^ rotateDown(x8 ^ x2 ^ x1, 1) ^
         rotateDown(x8 ^ x4 ^ x1, 2) ^ rotateDown(x8 ^ x1, 3);
}

}  // namespace

void inverseRoundKeys(const unsigned char* roundKeys, unsigned int rounds,
                      unsigned char* inverse) {
  constexpr unsigned int kBlock = kAesBlockBytes;
  for (unsigned int r = 0; r <= rounds; ++r) {
    const unsigned char* key = roundKeys + kBlock * (rounds - r);
    unsigned char* to = inverse + kBlock * r;
    if (r == 0 || r == rounds) {
      std::memcpy(to, key, kBlock);
      continue;
    }
    for (unsigned int column = 0; column < 4; ++column)
      storeColumn(to + 4 * column, invMixColumn(loadColumn(key + 4 * column)));
  }
}

}  // namespace quarn::detail
