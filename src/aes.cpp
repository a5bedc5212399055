// The AES cipher, byte by byte through the FIPS-197 tables, and the frame
// that every mode operation runs. Accelerated kernels live beside this file
// (aes_aesni.cpp, aes_vaes.cpp) and plug in beneath the same frame.
#include "aes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "aes_internal.h"

using quarn::detail::AesKernels;
using quarn::detail::SecretBuffer;
using quarn::detail::secureWipe;

AES::AES(AESKeyLength keyLength) {
  switch (keyLength) {
    case AESKeyLength::AES_128:
      Nk = 4;
      Nr = 10;
      break;
    case AESKeyLength::AES_192:
      Nk = 6;
      Nr = 12;
      break;
    case AESKeyLength::AES_256:
      Nk = 8;
      Nr = 14;
      break;
    default:
      throw std::invalid_argument(
          "AES: key length must be AES_128, AES_192 or AES_256");
  }
}

// ---- Mode operations: every one runs the same frame ----

unsigned char* AES::EncryptECB(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[]) {
  return AESInternal::runArrayMode(*this, &AesKernels::ecbEncrypt, in, inLen,
                                   key, nullptr);
}

unsigned char* AES::DecryptECB(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[]) {
  return AESInternal::runArrayMode(*this, &AesKernels::ecbDecrypt, in, inLen,
                                   key, nullptr);
}

unsigned char* AES::EncryptCBC(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[],
                               const unsigned char* iv) {
  return AESInternal::runArrayMode(*this, &AesKernels::cbcEncrypt, in, inLen,
                                   key, iv);
}

unsigned char* AES::DecryptCBC(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[],
                               const unsigned char* iv) {
  return AESInternal::runArrayMode(*this, &AesKernels::cbcDecrypt, in, inLen,
                                   key, iv);
}

unsigned char* AES::EncryptCFB(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[],
                               const unsigned char* iv) {
  return AESInternal::runArrayMode(*this, &AesKernels::cfbEncrypt, in, inLen,
                                   key, iv);
}

unsigned char* AES::DecryptCFB(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[],
                               const unsigned char* iv) {
  return AESInternal::runArrayMode(*this, &AesKernels::cfbDecrypt, in, inLen,
                                   key, iv);
}

std::vector<unsigned char> AES::EncryptECB(std::vector<unsigned char> in,
                                           std::vector<unsigned char> key) {
  return AESInternal::runVectorMode(*this, &AesKernels::ecbEncrypt, in, key,
                                    nullptr);
}

std::vector<unsigned char> AES::DecryptECB(std::vector<unsigned char> in,
                                           std::vector<unsigned char> key) {
  return AESInternal::runVectorMode(*this, &AesKernels::ecbDecrypt, in, key,
                                    nullptr);
}

std::vector<unsigned char> AES::EncryptCBC(std::vector<unsigned char> in,
                                           std::vector<unsigned char> key,
                                           std::vector<unsigned char> iv) {
  return AESInternal::runVectorMode(*this, &AesKernels::cbcEncrypt, in, key,
                                    &iv);
}

std::vector<unsigned char> AES::DecryptCBC(std::vector<unsigned char> in,
                                           std::vector<unsigned char> key,
                                           std::vector<unsigned char> iv) {
  return AESInternal::runVectorMode(*this, &AesKernels::cbcDecrypt, in, key,
                                    &iv);
}

std::vector<unsigned char> AES::EncryptCFB(std::vector<unsigned char> in,
                                           std::vector<unsigned char> key,
                                           std::vector<unsigned char> iv) {
  return AESInternal::runVectorMode(*this, &AesKernels::cfbEncrypt, in, key,
                                    &iv);
}

std::vector<unsigned char> AES::DecryptCFB(std::vector<unsigned char> in,
                                           std::vector<unsigned char> key,
                                           std::vector<unsigned char> iv) {
  return AESInternal::runVectorMode(*this, &AesKernels::cfbDecrypt, in, key,
                                    &iv);
}

unsigned char* AESInternal::runArrayMode(AES& a, Mode mode,
                                         const unsigned char* in,
                                         unsigned int inLen,
                                         const unsigned char* key,
                                         const unsigned char* iv) {
  a.CheckLength(inLen);
  std::unique_ptr<unsigned char[]> out(new unsigned char[inLen]);
  SecretBuffer roundKeys(roundKeyBytes(a));
  const AesKernels& kernels = quarn::detail::activeAesKernels();
  kernels.expandKey(key, a.Nk, roundKeys.data());

  unsigned char chain[AES::blockBytesLen] = {};
  if (iv) std::memcpy(chain, iv, sizeof chain);
  (kernels.*mode)(roundKeys.data(), a.Nr, chain, in, out.get(),
                  inLen / AES::blockBytesLen);
  return out.release();
}

namespace {

// Wipes the vector form's own copy of the key however the call ends.
class KeyCopyWiper {
 public:
  explicit KeyCopyWiper(std::vector<unsigned char>& key) : key_(key) {}
  ~KeyCopyWiper() { secureWipe(key_.data(), key_.size()); }
  KeyCopyWiper(const KeyCopyWiper&) = delete;
  KeyCopyWiper& operator=(const KeyCopyWiper&) = delete;

 private:
  std::vector<unsigned char>& key_;
};

constexpr uint64_t kMaxVectorInput = UINT64_C(1) << 32;
constexpr size_t kIvBytes = 16;

}  // namespace

std::vector<unsigned char> AESInternal::runVectorMode(
    AES& a, Mode mode, std::vector<unsigned char>& in,
    std::vector<unsigned char>& key, std::vector<unsigned char>* iv) {
  KeyCopyWiper wiper(key);
  if (in.size() >= kMaxVectorInput)
    throw std::length_error("AES: input of 2^32 bytes or more is too long");
  const size_t keyBytes = 4 * a.Nk;
  if (key.size() < keyBytes)
    throw std::invalid_argument("AES: key must be at least " +
                                std::to_string(keyBytes) + " bytes, got " +
                                std::to_string(key.size()));
  if (iv && iv->size() < kIvBytes)
    throw std::invalid_argument("AES: iv must be at least 16 bytes, got " +
                                std::to_string(iv->size()));

  const auto len = static_cast<unsigned int>(in.size());
  std::unique_ptr<unsigned char[]> out(
      runArrayMode(a, mode, a.VectorToArray(in), len, a.VectorToArray(key),
                   iv ? a.VectorToArray(*iv) : nullptr));
  return a.ArrayToVector(out.get(), len);
}

// ---- Private steps of the cipher ----

void AES::CheckLength(unsigned int len) {
  if (len % blockBytesLen != 0)
    throw std::length_error("Plaintext length must be divisible by " +
                            std::to_string(blockBytesLen));
}

void AES::KeyExpansion(const unsigned char key[], unsigned char w[]) {
  unsigned char temp[4];
  unsigned char rcon[4];

  for (unsigned int i = 0; i < 4 * Nk; i++) w[i] = key[i];

  for (unsigned int i = 4 * Nk; i < 4 * Nb * (Nr + 1); i += 4) {
    for (unsigned int t = 0; t < 4; t++) temp[t] = w[i - 4 + t];

    if (i / 4 % Nk == 0) {
      RotWord(temp);
      SubWord(temp);
      Rcon(rcon, i / (Nk * 4));
      XorWords(temp, rcon, temp);
    } else if (Nk > 6 && i / 4 % Nk == 4) {
      SubWord(temp);
    }

    for (unsigned int t = 0; t < 4; t++) w[i + t] = w[i + t - 4 * Nk] ^ temp[t];
  }
  secureWipe(temp, sizeof temp);
}

void AES::EncryptBlock(const unsigned char in[], unsigned char out[],
                       unsigned char* roundKeys) {
  unsigned char state[4][4];
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) state[i][j] = in[i + 4 * j];

  AddRoundKey(state, roundKeys);
  for (unsigned int round = 1; round <= Nr - 1; round++) {
    SubBytes(state);
    ShiftRows(state);
    MixColumns(state);
    AddRoundKey(state, roundKeys + round * 4 * Nb);
  }
  SubBytes(state);
  ShiftRows(state);
  AddRoundKey(state, roundKeys + Nr * 4 * Nb);

  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) out[i + 4 * j] = state[i][j];
}

void AES::DecryptBlock(const unsigned char in[], unsigned char out[],
                       unsigned char* roundKeys) {
  unsigned char state[4][4];
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) state[i][j] = in[i + 4 * j];

  AddRoundKey(state, roundKeys + Nr * 4 * Nb);
  for (unsigned int round = Nr - 1; round >= 1; round--) {
    InvSubBytes(state);
    InvShiftRows(state);
    AddRoundKey(state, roundKeys + round * 4 * Nb);
    InvMixColumns(state);
  }
  InvSubBytes(state);
  InvShiftRows(state);
  AddRoundKey(state, roundKeys);

  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) out[i + 4 * j] = state[i][j];
}

void AES::SubBytes(unsigned char state[4][4]) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) {
      const unsigned char t = state[i][j];
      state[i][j] = sbox[t / 16][t % 16];
    }
}

void AES::InvSubBytes(unsigned char state[4][4]) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) {
      const unsigned char t = state[i][j];
      state[i][j] = inv_sbox[t / 16][t % 16];
    }
}

void AES::ShiftRow(unsigned char state[4][4], unsigned int i, unsigned int n) {
  unsigned char tmp[Nb];
  for (unsigned int j = 0; j < Nb; j++) tmp[j] = state[i][(j + n) % Nb];
  std::memcpy(state[i], tmp, Nb);
}

void AES::ShiftRows(unsigned char state[4][4]) {
  ShiftRow(state, 1, 1);
  ShiftRow(state, 2, 2);
  ShiftRow(state, 3, 3);
}

void AES::InvShiftRows(unsigned char state[4][4]) {
  ShiftRow(state, 1, Nb - 1);
  ShiftRow(state, 2, Nb - 2);
  ShiftRow(state, 3, Nb - 3);
}

unsigned char AES::xtime(unsigned char b) {
  return static_cast<unsigned char>((b << 1) ^ (((b >> 7) & 1) * 0x1b));
}

void AES::MixColumns(unsigned char state[4][4]) {
  unsigned char temp_state[4][4] = {};
  for (size_t i = 0; i < 4; ++i)
    for (size_t k = 0; k < 4; ++k)
      for (size_t j = 0; j < 4; ++j) {
        // The table's row 1 is zero: a factor of 1 is the byte itself.
        if (CMDS[i][k] == 1)
          temp_state[i][j] ^= state[k][j];
        else
          temp_state[i][j] ^= GF_MUL_TABLE[CMDS[i][k]][state[k][j]];
      }
  for (size_t i = 0; i < 4; ++i) std::memcpy(state[i], temp_state[i], 4);
}

void AES::InvMixColumns(unsigned char state[4][4]) {
  unsigned char temp_state[4][4] = {};
  for (size_t i = 0; i < 4; ++i)
    for (size_t k = 0; k < 4; ++k)
      for (size_t j = 0; j < 4; ++j)
        temp_state[i][j] ^= GF_MUL_TABLE[INV_CMDS[i][k]][state[k][j]];
  for (size_t i = 0; i < 4; ++i) std::memcpy(state[i], temp_state[i], 4);
}

void AES::AddRoundKey(unsigned char state[4][4], unsigned char* key) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) state[i][j] ^= key[i + 4 * j];
}

void AES::SubWord(unsigned char* a) {
  for (int i = 0; i < 4; i++) a[i] = sbox[a[i] / 16][a[i] % 16];
}

void AES::RotWord(unsigned char* a) {
  const unsigned char c = a[0];
  a[0] = a[1];
  a[1] = a[2];
  a[2] = a[3];
  a[3] = c;
}

void AES::XorWords(unsigned char* a, unsigned char* b, unsigned char* c) {
  for (int i = 0; i < 4; i++) c[i] = a[i] ^ b[i];
}

void AES::Rcon(unsigned char* a, unsigned int n) {
  unsigned char c = 1;
  for (unsigned int i = 0; i < n - 1; i++) c = xtime(c);
  a[0] = c;
  a[1] = a[2] = a[3] = 0;
}

void AES::XorBlocks(const unsigned char* a, const unsigned char* b,
                    unsigned char* c, unsigned int len) {
  for (unsigned int i = 0; i < len; i++) c[i] = a[i] ^ b[i];
}

std::vector<unsigned char> AES::ArrayToVector(unsigned char* a,
                                              unsigned int len) {
  return std::vector<unsigned char>(a, a + len);
}

unsigned char* AES::VectorToArray(std::vector<unsigned char>& a) {
  return a.data();
}

void AES::printHexArray(unsigned char a[], unsigned int n) {
  for (unsigned int i = 0; i < n; i++) printf("%02x ", a[i]);
}

void AES::printHexVector(std::vector<unsigned char> a) {
  for (unsigned char b : a) printf("%02x ", b);
}

// ---- The portable kernels: one block at a time through the steps above ----

namespace quarn::detail {

namespace {

constexpr unsigned int kBlock = 16;

AES cipherForRounds(unsigned int rounds) {
  return AES(rounds == 10   ? AESKeyLength::AES_128
             : rounds == 12 ? AESKeyLength::AES_192
                            : AESKeyLength::AES_256);
}

unsigned char* mutableKeys(const unsigned char* roundKeys) {
  // The block steps take a non-const schedule but never write it.
  return const_cast<unsigned char*>(roundKeys);
}

void portableExpandKey(const unsigned char* key, unsigned int nk,
                       unsigned char* roundKeys) {
  AES a(nk == 4   ? AESKeyLength::AES_128
        : nk == 6 ? AESKeyLength::AES_192
                  : AESKeyLength::AES_256);
  AESInternal::KeyExpansion(a, key, roundKeys);
}

void portableEcbEncrypt(const unsigned char* roundKeys, unsigned int rounds,
                        unsigned char*, const unsigned char* in,
                        unsigned char* out, size_t blocks) {
  AES a = cipherForRounds(rounds);
  for (size_t i = 0; i < blocks * kBlock; i += kBlock)
    AESInternal::EncryptBlock(a, in + i, out + i, mutableKeys(roundKeys));
}

void portableEcbDecrypt(const unsigned char* roundKeys, unsigned int rounds,
                        unsigned char*, const unsigned char* in,
                        unsigned char* out, size_t blocks) {
  AES a = cipherForRounds(rounds);
  for (size_t i = 0; i < blocks * kBlock; i += kBlock)
    AESInternal::DecryptBlock(a, in + i, out + i, mutableKeys(roundKeys));
}

void portableCbcEncrypt(const unsigned char* roundKeys, unsigned int rounds,
                        unsigned char* block, const unsigned char* in,
                        unsigned char* out, size_t blocks) {
  AES a = cipherForRounds(rounds);
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    AESInternal::XorBlocks(a, block, in + i, block, kBlock);
    AESInternal::EncryptBlock(a, block, out + i, mutableKeys(roundKeys));
    std::memcpy(block, out + i, kBlock);
  }
}

// The decrypting chains continue from the input block; it is saved first so
// that the output may overwrite it in place.
void portableCbcDecrypt(const unsigned char* roundKeys, unsigned int rounds,
                        unsigned char* block, const unsigned char* in,
                        unsigned char* out, size_t blocks) {
  AES a = cipherForRounds(rounds);
  unsigned char next[kBlock];
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    std::memcpy(next, in + i, kBlock);
    AESInternal::DecryptBlock(a, in + i, out + i, mutableKeys(roundKeys));
    AESInternal::XorBlocks(a, block, out + i, out + i, kBlock);
    std::memcpy(block, next, kBlock);
  }
}

void portableCfbEncrypt(const unsigned char* roundKeys, unsigned int rounds,
                        unsigned char* block, const unsigned char* in,
                        unsigned char* out, size_t blocks) {
  AES a = cipherForRounds(rounds);
  unsigned char encryptedBlock[kBlock];
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    AESInternal::EncryptBlock(a, block, encryptedBlock, mutableKeys(roundKeys));
    AESInternal::XorBlocks(a, in + i, encryptedBlock, out + i, kBlock);
    std::memcpy(block, out + i, kBlock);
  }
}

void portableCfbDecrypt(const unsigned char* roundKeys, unsigned int rounds,
                        unsigned char* block, const unsigned char* in,
                        unsigned char* out, size_t blocks) {
  AES a = cipherForRounds(rounds);
  unsigned char encryptedBlock[kBlock];
  unsigned char next[kBlock];
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    std::memcpy(next, in + i, kBlock);
    AESInternal::EncryptBlock(a, block, encryptedBlock, mutableKeys(roundKeys));
    AESInternal::XorBlocks(a, in + i, encryptedBlock, out + i, kBlock);
    std::memcpy(block, next, kBlock);
  }
}

const AesKernels kPortable = {
    "portable",         portableExpandKey,  portableEcbEncrypt,
    portableEcbDecrypt, portableCbcEncrypt, portableCbcDecrypt,
    portableCfbEncrypt, portableCfbDecrypt,
};

const AesKernels& fastestAvailable() {
#ifndef QUARN_PORTABLE_ONLY
  if (const AesKernels* k = vaesKernels()) return *k;
  if (const AesKernels* k = aesniKernels()) return *k;
#endif
  return kPortable;
}

}  // namespace

const AesKernels& portableAesKernels() { return kPortable; }

const AesKernels& activeAesKernels() {
  static const AesKernels& chosen = fastestAvailable();
  return chosen;
}

}  // namespace quarn::detail
