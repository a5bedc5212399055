// Internal access to the AES class: the mode frame and the tests reach the
// private steps and the key-length parameters through here.
#ifndef QUARN_AES_INTERNAL_H
#define QUARN_AES_INTERNAL_H

#include <cstddef>
#include <memory>
#include <vector>

#include "aes.h"
#include "aes/aes_kernels.h"
#include "aes/aes_sizes.h"
#include "platform/secret_memory.h"

struct AESInternal {
  // Selects one kernel of a kernel set, and so the mode and direction.
  using Mode = quarn::detail::AesMode;

  // The frame shared by every mode operation (defined in aes.cpp): the
  // length rule, the output allocation, the key expansion for this call and
  // the chain seeded from iv (null for ECB).
  static unsigned char* runArrayMode(AES& a, Mode mode, const unsigned char* in,
                                     unsigned int inLen,
                                     const unsigned char* key,
                                     const unsigned char* iv);
  // The vector forms' frame: the size checks and the length rule, then the
  // work of the array form, done in place in `in` (the caller's by-value
  // copy), which becomes the result.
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

  static void SubBytes(AES& a, unsigned char s[4][4]) { a.SubBytes(s); }
  static void InvSubBytes(AES& a, unsigned char s[4][4]) { a.InvSubBytes(s); }
  static void ShiftRows(AES& a, unsigned char s[4][4]) { a.ShiftRows(s); }
  static void InvShiftRows(AES& a, unsigned char s[4][4]) { a.InvShiftRows(s); }
  static void MixColumns(AES& a, unsigned char s[4][4]) { a.MixColumns(s); }
  static void InvMixColumns(AES& a, unsigned char s[4][4]) {
    a.InvMixColumns(s);
  }
  static unsigned char xtime(AES& a, unsigned char b) { return a.xtime(b); }
  static void Rcon(AES& a, unsigned char* w, unsigned int n) { a.Rcon(w, n); }
  static void KeyExpansion(AES& a, const unsigned char* key, unsigned char* w) {
    a.KeyExpansion(key, w);
  }
  static void EncryptBlock(AES& a, const unsigned char* in, unsigned char* out,
                           unsigned char* roundKeys) {
    a.EncryptBlock(in, out, roundKeys);
  }
  static void DecryptBlock(AES& a, const unsigned char* in, unsigned char* out,
                           unsigned char* roundKeys) {
    a.DecryptBlock(in, out, roundKeys);
  }
  static void XorBlocks(AES& a, const unsigned char* x, const unsigned char* y,
                        unsigned char* z, unsigned int len) {
    a.XorBlocks(x, y, z, len);
  }
};

#endif  // QUARN_AES_INTERNAL_H
