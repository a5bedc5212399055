// SPDX-License-Identifier: BSD-2-Clause
// Internal access to the AES class: the mode frame's entry points, which the
// public members run, and the class's key-length parameters, for the frame,
// the library's own AES-128 object and the tests. The FIPS-197 steps are
// not here: the class's private steps only forward to aes_portable.h, which
// the tests call directly.
#ifndef QUARN_AES_INTERNAL_H
#define QUARN_AES_INTERNAL_H

#include <cstddef>
#include <vector>

#include "aes.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"

struct AESInternal {
  // Selects one kernel of a kernel set, and so the mode and direction.
  using Mode = quarn::detail::AesMode;

  // The frame shared by every mode operation (defined in aes.cpp): the
  // length rule, then the key and iv pointers (ECB's iv is null and not
  // looked at), the output allocation, the key expansion for this call and
  // the chain seeded from iv.
  static unsigned char* runArrayMode(AES& a, Mode mode, const unsigned char* in,
                                     unsigned int inLen,
                                     const unsigned char* key,
                                     const unsigned char* iv);
  // The vector forms' frame: the length checks, then the key's and the iv's
  // sizes (ECB has no iv: null), then the work of the array form, done in
  // place in `in` (the caller's by-value copy), which becomes the result.
  static std::vector<unsigned char> runVectorMode(
      AES& a, Mode mode, std::vector<unsigned char>& in,
      std::vector<unsigned char>& key, std::vector<unsigned char>* iv);

  // An AES-128 object made at compile time, for the exported `aes`.
  static constexpr AES constantAes128() {
    return AES(quarn::detail::kAes128KeyWords, quarn::detail::kAes128Rounds);
  }

  static unsigned int keyWords(const AES& a) { return a.Nk; }
  static unsigned int rounds(const AES& a) { return a.Nr; }
  static size_t roundKeyBytes(const AES& a) {
    return quarn::detail::aesScheduleBytes(a.Nr);
  }
  static unsigned int blockBytes() { return AES::blockBytesLen; }
};

#endif  // QUARN_AES_INTERNAL_H
