// SPDX-License-Identifier: BSD-2-Clause
// The AES key lengths the command offers, chosen with --bits: encrypt and
// decrypt run under any of them and keygen makes any; seal and open take
// the library key's 128 bits.
#ifndef QUARN_TOOLS_KEY_LENGTHS_H
#define QUARN_TOOLS_KEY_LENGTHS_H

#include <cstddef>

#include "aes.h"
#include "support/arguments.h"

struct KeyLength {
  const char* bits;  // as --bits takes it, e.g. "128"
  AESKeyLength length;
  size_t bytes;
};

// The length --bits names, 128 when it is not given. Throws UsageError for
// any other value.
const KeyLength& chosenKeyLength(const Arguments& arguments);

// The length of the library key, which seal and open use.
const KeyLength& libraryKeyLength();

// The length whose keys are written as `digits` hex digits, or null.
const KeyLength* keyLengthOfHexDigits(size_t digits);

#endif  // QUARN_TOOLS_KEY_LENGTHS_H
