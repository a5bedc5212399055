// SPDX-License-Identifier: BSD-2-Clause
// Copies of a few bytes, and of a length the compiler should not guess: the
// seal's and the open's moves of head, fill and payload bytes.
#ifndef QUARN_SHORT_COPY_H
#define QUARN_SHORT_COPY_H

#include <cstdint>
#include <cstring>

namespace quarn::detail {

// Runs of at most 16 bytes, such as a container's head payload bytes
// and its last block's, go through one or two overlapping moves of the widest
// word that fits: a call into the C library would cost more than the move.
inline constexpr uint64_t kShortRunBytes = 16;

template <class Word>
inline void storeWordsAtEnds(unsigned char* to, uint64_t n, Word first,
                             Word last) {
  std::memcpy(to, &first, sizeof first);
  std::memcpy(to + n - sizeof last, &last, sizeof last);
}

template <class Word>
inline Word wordAt(const unsigned char* from) {
  Word w;
  std::memcpy(&w, from, sizeof w);
  return w;
}

inline void copyShortRun(unsigned char* to, const unsigned char* from,
                         uint64_t n) {
  if (n >= 8)
    storeWordsAtEnds(to, n, wordAt<uint64_t>(from),
                     wordAt<uint64_t>(from + n - 8));
  else if (n >= 4)
    storeWordsAtEnds(to, n, wordAt<uint32_t>(from),
                     wordAt<uint32_t>(from + n - 4));
  else if (n >= 2)
    storeWordsAtEnds(to, n, wordAt<uint16_t>(from),
                     wordAt<uint16_t>(from + n - 2));
  else if (n == 1)
    *to = *from;
}

// memcpy for a length the compiler knows little about. Where it can bound a
// length (a small container's, say), GCC expands memcpy inline as REP MOVSQ,
// whose start-up costs more than the C library's vector copy of a
// kilobyte; an empty asm that claims to change the length hides the bound.
// An empty copy is allowed a null source, as the callers' empty inputs are.
inline void copyBytes(unsigned char* to, const unsigned char* from,
                      uint64_t n) {
  if (n <= kShortRunBytes) {
    copyShortRun(to, from, n);
    return;
  }
  __asm__("" : "+r"(n));
  std::memcpy(to, from, n);
}

}  // namespace quarn::detail

#endif  // QUARN_SHORT_COPY_H
