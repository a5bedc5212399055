// SPDX-License-Identifier: BSD-2-Clause
// The sizes of AES (FIPS-197, Figure 4): a key of Nk 32-bit words runs
// Nr = Nk + 6 rounds and expands into Nr + 1 round keys of one block each.
// Every part of the library takes them from here.
#ifndef QUARN_AES_SIZES_H
#define QUARN_AES_SIZES_H

#include <cstddef>

#include "aes.h"

namespace quarn::detail {

constexpr unsigned int kAesBlockBytes = 16;

constexpr unsigned int kAes128KeyWords = 4;
constexpr unsigned int kAes192KeyWords = 6;
constexpr unsigned int kAes256KeyWords = 8;

// Nk for a key length; 0 for a value that is none of the enumerators.
constexpr unsigned int aesKeyWords(AESKeyLength length) {
  switch (length) {
    case AESKeyLength::AES_128:
      return kAes128KeyWords;
    case AESKeyLength::AES_192:
      return kAes192KeyWords;
    case AESKeyLength::AES_256:
      return kAes256KeyWords;
  }
  return 0;
}

constexpr unsigned int aesRounds(unsigned int keyWords) { return keyWords + 6; }

constexpr unsigned int kAes128Rounds = aesRounds(kAes128KeyWords);
constexpr unsigned int kAes192Rounds = aesRounds(kAes192KeyWords);
constexpr unsigned int kAes256Rounds = aesRounds(kAes256KeyWords);
constexpr unsigned int kAesMaxRounds = kAes256Rounds;

// Bytes of the expanded key schedule for a round count.
constexpr size_t aesScheduleBytes(unsigned int rounds) {
  return size_t{kAesBlockBytes} * (rounds + 1);
}

}  // namespace quarn::detail

#endif  // QUARN_AES_SIZES_H
