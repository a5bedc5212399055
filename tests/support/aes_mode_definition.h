// SPDX-License-Identifier: BSD-2-Clause
// What a mode operation computes, written out block by block from the
// definitions of NIST SP 800-38A over a single-block cipher E and its inverse
// D, with C0 = iv:
//   ECB  Cj = E(Pj)             Pj = D(Cj)
//   CBC  Cj = E(Pj ^ Cj-1)      Pj = D(Cj) ^ Cj-1
//   CFB  Cj = Pj ^ E(Cj-1)      Pj = Cj ^ E(Cj-1)
// The oracle against which the tests and the cipher fuzzer hold the modes.
#ifndef QUARN_TESTS_AES_MODE_DEFINITION_H
#define QUARN_TESTS_AES_MODE_DEFINITION_H

#include <algorithm>
#include <cstddef>

#include "aes_operations.h"
#include "bytes.h"

namespace quarn_test {

// encryptBlock and decryptBlock are called as f(in, out) on one block each;
// `in` holds whole blocks and `iv` one block (unused by ECB).
template <typename EncryptBlock, typename DecryptBlock>
Bytes modeByDefinition(const ModeOperation& op, EncryptBlock encryptBlock,
                       DecryptBlock decryptBlock, const Bytes& iv,
                       const Bytes& in) {
  Bytes out(in.size());
  unsigned char previous[kAesBlock] = {}, t[kAesBlock];
  if (op.chained()) std::copy(iv.begin(), iv.begin() + kAesBlock, previous);
  for (size_t at = 0; at < in.size(); at += kAesBlock) {
    const unsigned char* x = in.data() + at;
    unsigned char* y = out.data() + at;
    switch (op.mode) {
      case Mode::ECB:
        if (op.encrypts())
          encryptBlock(x, y);
        else
          decryptBlock(x, y);
        break;
      case Mode::CBC:
        if (op.encrypts()) {
          for (size_t i = 0; i < kAesBlock; ++i) t[i] = x[i] ^ previous[i];
          encryptBlock(t, y);
        } else {
          decryptBlock(x, t);
          for (size_t i = 0; i < kAesBlock; ++i) y[i] = t[i] ^ previous[i];
        }
        break;
      case Mode::CFB:
        encryptBlock(previous, t);
        for (size_t i = 0; i < kAesBlock; ++i) y[i] = x[i] ^ t[i];
        break;
    }
    // The ciphertext block carries the chain: the output when encrypting,
    // the input when decrypting.
    const unsigned char* ciphertext = op.encrypts() ? y : x;
    std::copy(ciphertext, ciphertext + kAesBlock, previous);
  }
  return out;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_AES_MODE_DEFINITION_H
