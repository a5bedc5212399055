// SPDX-License-Identifier: BSD-2-Clause
// The FIPS-197 steps, byte by byte through the tables of aes.h, as free
// functions over the round count and the key schedule. The private steps of
// class AES forward to these, and the portable kernel set (portableAesKernels
// in aes_kernels.h) runs whole blocks through them.
//
// The state is FIPS-197's 4 x 4 array: state[row][column], filled column by
// column from the 16 input bytes.
#ifndef QUARN_AES_PORTABLE_H
#define QUARN_AES_PORTABLE_H

#include <cstddef>

namespace quarn::detail::aes_portable {

void SubBytes(unsigned char state[4][4]);
void InvSubBytes(unsigned char state[4][4]);
// Rotates row i of the state left by n columns.
void ShiftRow(unsigned char state[4][4], unsigned int i, unsigned int n);
void ShiftRows(unsigned char state[4][4]);
void InvShiftRows(unsigned char state[4][4]);
// b times x in GF(2^8).
unsigned char xtime(unsigned char b);
void MixColumns(unsigned char state[4][4]);
void InvMixColumns(unsigned char state[4][4]);
// XORs the 16-byte round key into the state.
void AddRoundKey(unsigned char state[4][4], const unsigned char* key);

// The word steps of the key expansion, on 4-byte words.
void SubWord(unsigned char* word);
void RotWord(unsigned char* word);
void XorWords(const unsigned char* a, const unsigned char* b,
              unsigned char* out);
// Rcon[n]: x^(n-1), 0, 0, 0.
void Rcon(unsigned char* word, unsigned int n);

// Expands the 4 * nk key bytes (nk = 4, 6 or 8) into the schedule
// of aesScheduleBytes(aesRounds(nk)) bytes at w.
void KeyExpansion(const unsigned char* key, unsigned int nk, unsigned char* w);

// The cipher and the inverse cipher on one block; in and out may be the
// same block.
void EncryptBlock(const unsigned char* in, unsigned char* out,
                  const unsigned char* roundKeys, unsigned int rounds);
void DecryptBlock(const unsigned char* in, unsigned char* out,
                  const unsigned char* roundKeys, unsigned int rounds);

// out[i] = a[i] ^ b[i] for len bytes; out may be a or b.
void XorBlocks(const unsigned char* a, const unsigned char* b,
               unsigned char* out, size_t len);

}  // namespace quarn::detail::aes_portable

#endif  // QUARN_AES_PORTABLE_H
