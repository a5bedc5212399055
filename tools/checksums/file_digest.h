// SPDX-License-Identifier: BSD-2-Clause
// The SHA-256 of a named input, read in bounded pieces so that any size
// takes constant memory.
#ifndef QUARN_TOOLS_FILE_DIGEST_H
#define QUARN_TOOLS_FILE_DIGEST_H

#include <string>

// Hashes the file called `name`, or standard input for "-", into digestHex
// (64 lower-case hex digits). Returns 0, or the errno of the failed open or
// read.
int digestOf(const std::string& name, std::string& digestHex);

#endif  // QUARN_TOOLS_FILE_DIGEST_H
