// The key a command works with. Keys come from files only, never from the
// command line: the file named by --key-file, else by QUARN_KEY_FILE. The
// file is read by the library's own key-file reader, so the command and the
// library accept and refuse the same files.
#ifndef QUARN_TOOLS_COMMAND_KEYS_H
#define QUARN_TOOLS_COMMAND_KEYS_H

#include <cstddef>

#include "arguments.h"

// Fills key[0, keyLen) from the key file, which must hold exactly 2 * keyLen
// hex digits, and prints one warning line on standard error when group or
// others may read the file. Throws Failure naming the file when there is
// none, it cannot be read, or it is not a regular file; key then holds
// zeros.
void readCommandKey(const Arguments& arguments, unsigned char* key,
                    size_t keyLen);

// Reads the 16-byte key as readCommandKey does and installs it as the
// library key for seal and open.
void installLibraryKey(const Arguments& arguments);

#endif  // QUARN_TOOLS_COMMAND_KEYS_H
