// SPDX-License-Identifier: BSD-2-Clause
// The key a command works with. Keys come from files only, never from the
// command line: the file named by --key-file, else by QUARN_KEY_FILE (taken
// as the library takes it). The file is read by the library's own key-file
// reader, so the command and the library accept and refuse the same files.
#ifndef QUARN_TOOLS_COMMAND_KEYS_H
#define QUARN_TOOLS_COMMAND_KEYS_H

#include "compressor.h"
#include "keys/key_lengths.h"
#include "support/arguments.h"

// How a wrong key length is best put right.
enum class KeyChoice {
  FixedLength,  // seal and open: the library key's length only
  ByBits,       // encrypt and decrypt: --bits picks the length
};

// Fills key[0, length.bytes) from the key file, which must hold exactly
// 2 * length.bytes hex digits, and prints one warning line on standard
// error when group or others may read the file. Throws Failure naming the
// file when there is none, it cannot be read, is not a regular file, is
// too large, or holds a key of another length (named, with the --bits that
// would take it); key then holds zeros.
void readCommandKey(const Arguments& arguments, const KeyLength& length,
                    KeyChoice choice, unsigned char* key);

// Reads the library key's length as readCommandKey does into a key object
// for seal and open.
quarn::Key containerKeyFromFile(const Arguments& arguments);

#endif  // QUARN_TOOLS_COMMAND_KEYS_H
