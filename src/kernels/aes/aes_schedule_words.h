// SPDX-License-Identifier: BSD-2-Clause
// The key schedule as 32-bit words, for the key expansions that work on
// words rather than bytes (AES-NI and bitsliced).
//
// Schedule words are read and written as little-endian integers: the first
// byte of a word is its low byte, so RotWord is a right rotation and the
// round constant sits in the low byte.
#ifndef QUARN_AES_SCHEDULE_WORDS_H
#define QUARN_AES_SCHEDULE_WORDS_H

#include <cstdint>
#include <cstring>

namespace quarn::detail {

inline uint32_t loadWord(const unsigned char* w, unsigned int k) {
  uint32_t v;
  std::memcpy(&v, w + 4 * k, 4);
  return v;
}

inline void storeWord(unsigned char* w, unsigned int k, uint32_t v) {
  std::memcpy(w + 4 * k, &v, 4);
}

inline uint32_t rotWord(uint32_t w) { return (w >> 8) | (w << 24); }

// xtime on the round constant, which is public.
inline uint32_t nextRcon(uint32_t rcon) {
  return (rcon << 1) ^ ((rcon & 0x80) ? 0x11b : 0);
}

}  // namespace quarn::detail

#endif  // QUARN_AES_SCHEDULE_WORDS_H
