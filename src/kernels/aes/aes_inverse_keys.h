// SPDX-License-Identifier: BSD-2-Clause
// The round keys of FIPS-197's equivalent inverse cipher (5.3.5), the form
// in which AESDEC-style rounds take them: the schedule in reverse order,
// with InvMixColumns applied to the keys of rounds 1..Nr-1. A key that
// serves many calls has them made once, beside its schedule, so that no
// decryption has to make them again.
#ifndef QUARN_AES_INVERSE_KEYS_H
#define QUARN_AES_INVERSE_KEYS_H

namespace quarn::detail {

// Writes the aesScheduleBytes(rounds) bytes of those keys for the schedule
// at roundKeys to inverse, the key of the cipher's first round first. No
// table is indexed and no branch taken by a key byte.
void inverseRoundKeys(const unsigned char* roundKeys, unsigned int rounds,
                      unsigned char* inverse);

}  // namespace quarn::detail

#endif  // QUARN_AES_INVERSE_KEYS_H
