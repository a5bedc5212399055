// SPDX-License-Identifier: BSD-2-Clause
// The portable AES: the FIPS-197 steps through the tables of aes.h, and the
// kernel set that runs the modes one block at a time through them.
#include "kernels/aes/aes_portable.h"

#include <cstring>

#include "aes.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"
#include "kernels/aes/aes_wiping_kernel.h"
#include "platform/secret_memory.h"

namespace quarn::detail::aes_portable {

namespace {

constexpr unsigned int Nb = 4;  // columns of the state

// The high nibble picks the table row and the low nibble the column, so 0x53 reads sbox[5][3].
// Both indexes stay within 0..15 for any byte.
unsigned char substitute(unsigned char b) { return sbox[b / 16][b % 16]; }

unsigned char substituteInverse(unsigned char b) {
  return inv_sbox[b / 16][b % 16];
}

}  // namespace

void SubBytes(unsigned char state[4][4]) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) state[i][j] = substitute(state[i][j]);
}

void InvSubBytes(unsigned char state[4][4]) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++)
      state[i][j] = substituteInverse(state[i][j]);
}

// Column j takes the byte from column (j + n) % 4. With n = 1, column 0 takes column 1 and column
// 3 wraps round to column 0. The row is built in tmp because writing in place would overwrite
// bytes that later columns still have to read.
void ShiftRow(unsigned char state[4][4], unsigned int i, unsigned int n) {
  unsigned char tmp[Nb];
  for (unsigned int j = 0; j < Nb; j++) tmp[j] = state[i][(j + n) % Nb];
  std::memcpy(state[i], tmp, Nb);
}

void ShiftRows(unsigned char state[4][4]) {
  ShiftRow(state, 1, 1);
  ShiftRow(state, 2, 2);
  ShiftRow(state, 3, 3);
}

// A left rotation by 4 - n undoes one by n, as the two add up to a full turn of four columns. Row
// 1, moved by 1 in ShiftRows, is moved by 3 here; row 2 moves by 2 both ways.
void InvShiftRows(unsigned char state[4][4]) {
  ShiftRow(state, 1, Nb - 1);
  ShiftRow(state, 2, Nb - 2);
  ShiftRow(state, 3, Nb - 3);
}

// The shift is done in int, so bit 8 can be set until the cast drops it. The old top bit, 0 or 1,
// multiplies 0x1b and so selects the reduction without a branch: 0x80 gives 0x100 ^ 0x1b = 0x11b,
// cut to 0x1b.
unsigned char xtime(unsigned char b) {
  return static_cast<unsigned char>((b << 1) ^ (((b >> 7) & 1) * 0x1b));
}

void MixColumns(unsigned char state[4][4]) {
  // Each output byte mixes the four bytes of its column, so the product is gathered beside the
  // state and copied back at the end. It has to start at zero because the terms are XORed in one
  // by one.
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

// The same matrix product as MixColumns with the inverse coefficients 9, 11, 13 and 14. None of
// them is 1, so each term can come from the multiplication table.
void InvMixColumns(unsigned char state[4][4]) {
  unsigned char temp_state[4][4] = {};
  for (size_t i = 0; i < 4; ++i)
    for (size_t k = 0; k < 4; ++k)
      for (size_t j = 0; j < 4; ++j)
        temp_state[i][j] ^= GF_MUL_TABLE[INV_CMDS[i][k]][state[k][j]];
  for (size_t i = 0; i < 4; ++i) std::memcpy(state[i], temp_state[i], 4);
}

// The state is indexed by row first while the key bytes run down the columns, hence i + 4 * j:
// key[6] meets state[2][1].
void AddRoundKey(unsigned char state[4][4], const unsigned char* key) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) state[i][j] ^= key[i + 4 * j];
}

void SubWord(unsigned char* word) {
  for (int i = 0; i < 4; i++) word[i] = substitute(word[i]);
}

void RotWord(unsigned char* word) {
  const unsigned char c = word[0];
  word[0] = word[1];
  word[1] = word[2];
  word[2] = word[3];
  word[3] = c;
}

void XorWords(const unsigned char* a, const unsigned char* b,
              unsigned char* out) {
  for (int i = 0; i < 4; i++) out[i] = a[i] ^ b[i];
}

// Doubles 1 a total of n - 1 times: n = 1 gives 0x01, n = 8 gives 0x80, and n = 9 wraps through
// the reduction to 0x1b. n must be at least 1, since n - 1 is unsigned and would wrap at 0.
void Rcon(unsigned char* word, unsigned int n) {
  unsigned char c = 1;
  for (unsigned int i = 0; i < n - 1; i++) c = xtime(c);
  word[0] = c;
  word[1] = word[2] = word[3] = 0;
}

void KeyExpansion(const unsigned char* key, unsigned int nk, unsigned char* w) {
  const size_t scheduleBytes = aesScheduleBytes(aesRounds(nk));
  unsigned char temp[4];
  unsigned char rcon[4];

  for (unsigned int i = 0; i < 4 * nk; i++) w[i] = key[i];

  // i is a byte offset that advances one word at a time. The key fills the first nk words, so both
  // w[i - 4] and w[i - 4 * nk] are already written when they are read. For nk = 4 the loop runs
  // from byte 16 to the end at 176, making words 4 to 43.
  for (unsigned int i = 4 * nk; i < scheduleBytes; i += 4) {
    for (unsigned int t = 0; t < 4; t++) temp[t] = w[i - 4 + t];

    if (i / 4 % nk == 0) {
      RotWord(temp);
      SubWord(temp);
      // The divisor is the key length in bytes, so the index counts from 1: for nk = 4, i = 16
      // gives 1 and i = 160 gives 10.
      Rcon(rcon, i / (nk * 4));
      XorWords(temp, rcon, temp);
    } else if (nk > 6 && i / 4 % nk == 4) {
      // Only the 8-word key gets here, halfway between two rotated words: at words 12, 20 and so
      // on up to 52, substituted but neither rotated nor given a round constant.
      SubWord(temp);
    }

    for (unsigned int t = 0; t < 4; t++) w[i + t] = w[i + t - 4 * nk] ^ temp[t];
  }
  // temp ends up holding bytes derived from the key. rcon holds public constants and needs no
  // wipe.
  secureWipe(temp, sizeof temp);
}

namespace {

// Input byte i + 4 * j lands in row i, column j, so byte 5 goes to state[1][1]. storeState uses
// the same mapping.
void loadState(const unsigned char* in, unsigned char state[4][4]) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) state[i][j] = in[i + 4 * j];
}

void storeState(const unsigned char state[4][4], unsigned char* out) {
  for (unsigned int i = 0; i < 4; i++)
    for (unsigned int j = 0; j < Nb; j++) out[i + 4 * j] = state[i][j];
}

}  // namespace

void EncryptBlock(const unsigned char* in, unsigned char* out,
                  const unsigned char* roundKeys, unsigned int rounds) {
  unsigned char state[4][4];
  loadState(in, state);
  AddRoundKey(state, roundKeys);
  // The full rounds use keys 1 to rounds - 1. The last round, below, leaves out MixColumns: with
  // 10 rounds the loop runs 9 times, and the final key starts at byte 160.
  for (unsigned int round = 1; round <= rounds - 1; round++) {
    SubBytes(state);
    ShiftRows(state);
    MixColumns(state);
    AddRoundKey(state, roundKeys + round * kAesBlockBytes);
  }
  SubBytes(state);
  ShiftRows(state);
  AddRoundKey(state, roundKeys + rounds * kAesBlockBytes);
  storeState(state, out);
}

// Undoes EncryptBlock with the unmodified schedule, read from its last key to its first. The whole
// block is in state before out is written, which is what lets in and out be the same block.
void DecryptBlock(const unsigned char* in, unsigned char* out,
                  const unsigned char* roundKeys, unsigned int rounds) {
  unsigned char state[4][4];
  loadState(in, state);
  AddRoundKey(state, roundKeys + rounds * kAesBlockBytes);
  for (unsigned int round = rounds - 1; round >= 1; round--) {
    InvSubBytes(state);
    InvShiftRows(state);
    // The round key is added before InvMixColumns. Swapping the two would need round keys that had
    // themselves gone through InvMixColumns, the form inverseRoundKeys makes.
    AddRoundKey(state, roundKeys + round * kAesBlockBytes);
    InvMixColumns(state);
  }
  InvSubBytes(state);
  InvShiftRows(state);
  AddRoundKey(state, roundKeys);
  storeState(state, out);
}

void XorBlocks(const unsigned char* a, const unsigned char* b,
               unsigned char* out, size_t len) {
  for (size_t i = 0; i < len; i++) out[i] = a[i] ^ b[i];
}

}  // namespace quarn::detail::aes_portable

// ---- The portable kernel set: one block at a time through the steps ----
//
// The state, the keystream and the saved input blocks live in stack arrays
// of the steps and the kernels, and the compiler may keep more in registers
// or spill it to slots of its own. So each kernel, and the key expansion,
// does its work in a function of its own, then wipes the stack that
// function used and clears the scratch registers, as the bitsliced set does.

namespace quarn::detail {
namespace {

using namespace aes_portable;

constexpr size_t kBlock = kAesBlockBytes;
// More than the deepest work below: a kernel and one block step.
constexpr size_t kWorkStackBytes = 2048;

// The unnamed argument is the chain, which ECB ignores; it is there so that the signature matches
// AesBlockKernel. Zero blocks write nothing.
[[gnu::noinline]] void ecbEncryptBlocks(const unsigned char* roundKeys,
                                        unsigned int rounds, unsigned char*,
                                        const unsigned char* in,
                                        unsigned char* out, size_t blocks) {
  for (size_t i = 0; i < blocks * kBlock; i += kBlock)
    EncryptBlock(in + i, out + i, roundKeys, rounds);
}

[[gnu::noinline]] void ecbDecryptBlocks(const unsigned char* roundKeys,
                                        unsigned int rounds, unsigned char*,
                                        const unsigned char* in,
                                        unsigned char* out, size_t blocks) {
  for (size_t i = 0; i < blocks * kBlock; i += kBlock)
    DecryptBlock(in + i, out + i, roundKeys, rounds);
}

[[gnu::noinline]] void cbcEncryptBlocks(const unsigned char* roundKeys,
                                        unsigned int rounds,
                                        unsigned char* block,
                                        const unsigned char* in,
                                        unsigned char* out, size_t blocks) {
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    // The input is folded into the chain block before out is written, so in-place encryption
    // works. After the loop, block holds the last ciphertext block, ready for the next call.
    XorBlocks(block, in + i, block, kBlock);
    EncryptBlock(block, out + i, roundKeys, rounds);
    std::memcpy(block, out + i, kBlock);
  }
}

// The decrypting chains continue from the input block; it is saved first so
// that the output may overwrite it in place.
[[gnu::noinline]] void cbcDecryptBlocks(const unsigned char* roundKeys,
                                        unsigned int rounds,
                                        unsigned char* block,
                                        const unsigned char* in,
                                        unsigned char* out, size_t blocks) {
  unsigned char next[kBlock];
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    std::memcpy(next, in + i, kBlock);
    DecryptBlock(in + i, out + i, roundKeys, rounds);
    // Must come before the copy from next: block still holds the previous ciphertext block, or the
    // iv, at this point.
    XorBlocks(block, out + i, out + i, kBlock);
    std::memcpy(block, next, kBlock);
  }
}

[[gnu::noinline]] void cfbEncryptBlocks(const unsigned char* roundKeys,
                                        unsigned int rounds,
                                        unsigned char* block,
                                        const unsigned char* in,
                                        unsigned char* out, size_t blocks) {
  unsigned char encryptedBlock[kBlock];
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    EncryptBlock(block, encryptedBlock, roundKeys, rounds);
    XorBlocks(in + i, encryptedBlock, out + i, kBlock);
    // The chain continues from the ciphertext, which here is the output just written, so unlike in
    // decryption no input block has to be saved.
    std::memcpy(block, out + i, kBlock);
  }
}

[[gnu::noinline]] void cfbDecryptBlocks(const unsigned char* roundKeys,
                                        unsigned int rounds,
                                        unsigned char* block,
                                        const unsigned char* in,
                                        unsigned char* out, size_t blocks) {
  unsigned char encryptedBlock[kBlock];
  unsigned char next[kBlock];
  for (size_t i = 0; i < blocks * kBlock; i += kBlock) {
    std::memcpy(next, in + i, kBlock);
    // CFB runs the cipher forward in both directions, since XORing the same keystream again
    // restores the plaintext. DecryptBlock is therefore not used here.
    EncryptBlock(block, encryptedBlock, roundKeys, rounds);
    XorBlocks(in + i, encryptedBlock, out + i, kBlock);
    std::memcpy(block, next, kBlock);
  }
}

// The key expansion copies the key through a vector register.
[[gnu::noinline]] void expandKeyWork(const unsigned char* key, unsigned int nk,
                                     unsigned char* roundKeys) {
  KeyExpansion(key, nk, roundKeys);
}

template <AesBlockKernel Work>
constexpr AesBlockKernel wiping = wipingKernel<kWorkStackBytes, Work>;

// The entries are matched to the fields of AesKernels by position. The six block kernels share one
// type, so swapping two of them would still compile and silently change the mode or direction. The
// span entries wipe after every span, as each span is a separate call of the wrapped kernel.
const AesKernels kPortable = {
    "portable",
    wipingKeyExpansion<kWorkStackBytes, expandKeyWork>,
    wiping<ecbEncryptBlocks>,
    wiping<ecbDecryptBlocks>,
    wiping<cbcEncryptBlocks>,
    wiping<cbcDecryptBlocks>,
    wiping<cfbEncryptBlocks>,
    wiping<cfbDecryptBlocks>,
    eachSpanThrough<wiping<ecbEncryptBlocks>>,
    eachSpanThrough<wiping<ecbDecryptBlocks>>,
};

}  // namespace

// Needs no CPU check, so it returns a reference where the sets that depend on CPU features return
// a pointer that may be null.
const AesKernels& portableAesKernels() { return kPortable; }

}  // namespace quarn::detail
