// SPDX-License-Identifier: BSD-2-Clause
// The SHA-256 of a named input, read in bounded pieces so that any size
// takes constant memory: one piece buffer (pieces.h) per thread that
// hashes.
#ifndef QUARN_TOOLS_FILE_DIGEST_H
#define QUARN_TOOLS_FILE_DIGEST_H

#include <string>

#include "support/progress_line.h"

// Hashes the file called `name`, or standard input for "-", into digestHex
// (64 lower-case hex digits), adding the bytes of each piece to `progress`.
// Returns 0, or the errno of the failed open or read.
int digestOf(const std::string& name, std::string& digestHex,
             ProgressLine& progress);

#endif  // QUARN_TOOLS_FILE_DIGEST_H
