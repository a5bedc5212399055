// SPDX-License-Identifier: BSD-2-Clause
// Class AES: the constructor, the mode operations and the frame they all
// run, and the hex dumps. The private steps forward to the portable free
// functions (aes_portable.h); the blocks themselves go through the kernel set
// that activeAesKernels() chose.
#include "aes.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "classes/aes_internal.h"
#include "classes/aes_stream.h"
#include "kernels/aes/aes_portable.h"
#include "kernels/aes/aes_sizes.h"
#include "platform/huge_pages.h"
#include "platform/secret_memory.h"

using quarn::detail::AesKernels;
using quarn::detail::ScopedWipe;
namespace portable = quarn::detail::aes_portable;

// Encrypts and decrypts whole buffers with AES in ECB, CBC or CFB mode. Each public operation
// names its mode by a pointer to a member of AesKernels and hands it to runArrayMode or
// runVectorMode, which check the arguments and then meet in cipherInto, where one stream does the
// work. The constructor fixes Nk and Nr, while key and iv come with each call, so the mode
// operations need no order among themselves. The single-step members at the end are not on that
// path, apart from the length check and VectorToArray.
AES::AES(AESKeyLength keyLength) {
  static_assert(blockBytesLen == quarn::detail::kAesBlockBytes,
                "one AES block size");
  // Nk counts 32-bit words: 4 for AES_128, 6 for AES_192, 8 for AES_256. Zero marks a value that
  // is none of these, such as an integer cast to the enum.
  Nk = quarn::detail::aesKeyWords(keyLength);
  if (Nk == 0)
    throw std::invalid_argument(
        "AES: key length must be AES_128, AES_192 or AES_256");
  // Derived only after Nk has passed: 4, 6 or 8 words give 10, 12 or 14 rounds.
  Nr = quarn::detail::aesRounds(Nk);
}

// ---- Mode operations: every one runs the same frame ----

unsigned char* AES::EncryptECB(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[]) {
  // The null iv is accepted because chains() is false for the ECB kernels.
  return AESInternal::runArrayMode(*this, &AesKernels::ecbEncrypt, in, inLen,
                                   key, nullptr);
}

unsigned char* AES::DecryptECB(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[]) {
  return AESInternal::runArrayMode(*this, &AesKernels::ecbDecrypt, in, inLen,
                                   key, nullptr);
}

// The array forms cannot measure key or iv: the caller must supply 4 * Nk key bytes and 16 iv
// bytes.
unsigned char* AES::EncryptCBC(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[],
                               const unsigned char* iv) {
  return AESInternal::runArrayMode(*this, &AesKernels::cbcEncrypt, in, inLen,
                                   key, iv);
}

// The result is as long as the input; if the plaintext was padded, the caller strips the padding.
unsigned char* AES::DecryptCBC(const unsigned char in[], unsigned int inLen,
                               const unsigned char key[],
                               const unsigned char* iv) {
  return AESInternal::runArrayMode(*this, &AesKernels::cbcDecrypt, in, inLen,
                                   key, iv);
}

// CFB input must be whole 16-byte blocks too, since the length check is the same for every mode.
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

// The vector forms take their arguments by value, so the frame may overwrite the input and wipe
// the key without touching the caller's own vectors.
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
  // The address of the local iv copy stays valid for the whole call, and being non-null it turns
  // on the iv size check.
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

// The length rule of every mode operation.
void AES::CheckLength(unsigned int len) {
  // Zero passes, so empty input gives an empty result; 17 leaves a remainder of 1 and throws.
  if (len % blockBytesLen != 0)
    throw std::length_error("Plaintext length must be divisible by " +
                            std::to_string(blockBytesLen));
}

namespace {

// The first size that no longer fits the 32-bit length the modes work with.
constexpr uint64_t kMaxVectorInput = UINT64_C(1) << 32;
constexpr size_t kIvBytes = 16;

// CBC and CFB take an iv; ECB has none, and its array forms pass null.
bool chains(AESInternal::Mode mode) {
  // Anything but the two ECB kernels counts as chained, so a new mode without an iv has to be
  // added here.
  return mode != &AesKernels::ecbEncrypt && mode != &AesKernels::ecbDecrypt;
}

// The work of every mode operation once its checks have passed: the whole
// input as one piece of a stream under the key, its chain seeded from iv
// (null for ECB), from in to out, which may be in itself.
void cipherInto(const AES& a, AESInternal::Mode mode, const unsigned char* in,
                unsigned int len, const unsigned char* key,
                const unsigned char* iv, unsigned char* out) {
  quarn::detail::AesStream stream(mode, key, AESInternal::keyWords(a), iv);
  // The stream counts blocks, not bytes: 48 bytes are 3 blocks. The division is exact because both
  // callers ran CheckLength first.
  stream.run(in, out, len / quarn::detail::kAesBlockBytes);
}

}  // namespace

// Checks come before the allocation, so a refused call allocates no output. The array returned
// belongs to the caller, who frees it with delete[].
unsigned char* AESInternal::runArrayMode(AES& a, Mode mode,
                                         const unsigned char* in,
                                         unsigned int inLen,
                                         const unsigned char* key,
                                         const unsigned char* iv) {
  a.CheckLength(inLen);
  if (!key) throw std::invalid_argument("AES: key must not be null");
  if (chains(mode) && !iv)
    throw std::invalid_argument("AES: iv must not be null");
  // Held by a unique_ptr so that an exception from the stream frees it. A zero inLen still yields
  // a non-null array to be freed.
  std::unique_ptr<unsigned char[]> out(new unsigned char[inLen]);
  // Given before the cipher first writes to the buffer, while its fresh pages may still be
  // unbacked.
  quarn::detail::adviseHugePages(out.get(), inLen);
  cipherInto(a, mode, in, inLen, key, iv, out.get());
  return out.release();
}

std::vector<unsigned char> AESInternal::runVectorMode(
    AES& a, Mode mode, std::vector<unsigned char>& in,
    std::vector<unsigned char>& key, std::vector<unsigned char>* iv) {
  // Declared ahead of the checks so that its destructor also runs when one of them throws.
  const ScopedWipe keyCopy(key);
  // Has to precede the narrowing below: 2^32 + 16 bytes would become 16 there and pass the length
  // check.
  if (in.size() >= kMaxVectorInput)
    throw std::length_error("AES: input of 2^32 bytes or more is too long");
  const auto len = static_cast<unsigned int>(in.size());
  a.CheckLength(len);
  // Four bytes to a word: Nk of 6 asks for 24 bytes. A longer key is accepted, a shorter one
  // throws.
  const size_t keyBytes = 4 * a.Nk;
  if (key.size() < keyBytes)
    throw std::invalid_argument("AES: key must be at least " +
                                std::to_string(keyBytes) + " bytes, got " +
                                std::to_string(key.size()));
  // A null iv means ECB and skips this check.
  if (iv && iv->size() < kIvBytes)
    throw std::invalid_argument("AES: iv must be at least 16 bytes, got " +
                                std::to_string(iv->size()));

  // The input is the caller's copy: the result takes its place.
  unsigned char* bytes = a.VectorToArray(in);
  // The same pointer goes in as source and destination, so no second buffer is needed.
  cipherInto(a, mode, bytes, len, a.VectorToArray(key),
             iv ? a.VectorToArray(*iv) : nullptr, bytes);
  // `in` is a reference, so a plain return would copy the whole vector; the move hands over its
  // buffer.
  return std::move(in);
}

// ---- Private steps: the portable ones ----

void AES::KeyExpansion(const unsigned char key[], unsigned char w[]) {
  // `w` must have room for 16 * (Nr + 1) bytes: 176 for AES-128, 240 for AES-256.
  portable::KeyExpansion(key, Nk, w);
}

// Works on one 16-byte block with a schedule already expanded for this object's Nk, because Nr
// decides how many round keys are read.
void AES::EncryptBlock(const unsigned char in[], unsigned char out[],
                       unsigned char* roundKeys) {
  portable::EncryptBlock(in, out, roundKeys, Nr);
}

void AES::DecryptBlock(const unsigned char in[], unsigned char out[],
                       unsigned char* roundKeys) {
  portable::DecryptBlock(in, out, roundKeys, Nr);
}

void AES::SubBytes(unsigned char state[4][4]) { portable::SubBytes(state); }

void AES::InvSubBytes(unsigned char state[4][4]) {
  portable::InvSubBytes(state);
}

void AES::ShiftRow(unsigned char state[4][4], unsigned int i, unsigned int n) {
  portable::ShiftRow(state, i, n);
}

void AES::ShiftRows(unsigned char state[4][4]) { portable::ShiftRows(state); }

void AES::InvShiftRows(unsigned char state[4][4]) {
  portable::InvShiftRows(state);
}

unsigned char AES::xtime(unsigned char b) { return portable::xtime(b); }

void AES::MixColumns(unsigned char state[4][4]) { portable::MixColumns(state); }

void AES::InvMixColumns(unsigned char state[4][4]) {
  portable::InvMixColumns(state);
}

void AES::AddRoundKey(unsigned char state[4][4], unsigned char* key) {
  portable::AddRoundKey(state, key);
}

void AES::SubWord(unsigned char* a) { portable::SubWord(a); }

void AES::RotWord(unsigned char* a) { portable::RotWord(a); }

void AES::XorWords(unsigned char* a, unsigned char* b, unsigned char* c) {
  portable::XorWords(a, b, c);
}

void AES::Rcon(unsigned char* a, unsigned int n) { portable::Rcon(a, n); }

void AES::XorBlocks(const unsigned char* a, const unsigned char* b,
                    unsigned char* c, unsigned int len) {
  portable::XorBlocks(a, b, c, len);
}

// Copies the bytes; the array stays with its owner.
std::vector<unsigned char> AES::ArrayToVector(unsigned char* a,
                                              unsigned int len) {
  return std::vector<unsigned char>(a, a + len);
}

// Gives a view, not a copy: writes through it change the vector, which is how runVectorMode
// ciphers in place. It holds until the vector reallocates or is destroyed.
unsigned char* AES::VectorToArray(std::vector<unsigned char>& a) {
  return a.data();
}

// Two lowercase digits and a space per byte, with no newline: 0x0a, 0xff prints as "0a ff ".
void AES::printHexArray(unsigned char a[], unsigned int n) {
  for (unsigned int i = 0; i < n; i++) printf("%02x ", a[i]);
}

void AES::printHexVector(std::vector<unsigned char> a) {
  for (unsigned char b : a) printf("%02x ", b);
}
