// SPDX-License-Identifier: BSD-2-Clause
// The SHA-256 of a named input, read in bounded pieces so that any size
// takes constant memory: one piece buffer (pieces.h) per thread that
// hashes. Several small files are read into that buffer side by side and
// hashed in one many-message call.
#ifndef QUARN_TOOLS_FILE_DIGEST_H
#define QUARN_TOOLS_FILE_DIGEST_H

#include <string>
#include <vector>

#include "support/progress_line.h"

// Hashes the file called `name`, or standard input for "-", into digestHex
// (64 lower-case hex digits), adding the bytes of each piece to `progress`.
// Returns 0, or the errno of the failed open or read.
int digestOf(const std::string& name, std::string& digestHex,
             ProgressLine& progress);

// What digestOf gives for one name.
struct FileDigest {
  int error = 0;
  std::string digestHex;
};

// digestOf for each of `names` (files, not "-"), in order, each file's
// bytes counted in `progress`. The files are read whole into the piece
// buffer one after another and hashed in one many-message call, so names
// are meant to be regular files that together fit in it; one that has
// grown past the room left when it is read is hashed on its own, as
// digestOf does, and the others are not disturbed by it, nor by one that
// fails to open or read.
std::vector<FileDigest> digestsOfFiles(const std::vector<std::string>& names,
                                       ProgressLine& progress);

#endif  // QUARN_TOOLS_FILE_DIGEST_H
