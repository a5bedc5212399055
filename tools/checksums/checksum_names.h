// SPDX-License-Identifier: BSD-2-Clause
// File names on sha256sum's lines. A name holding a backslash, newline or
// carriage return is written with those escaped (\\, \n, \r) and the line
// starts with a backslash to say so.
#ifndef QUARN_TOOLS_CHECKSUM_NAMES_H
#define QUARN_TOOLS_CHECKSUM_NAMES_H

#include <string>

// Whether a digest line must escape the name: it holds \, \n or \r.
bool digestLineEscapes(const std::string& name);

// Whether a check result line ("NAME: OK") must escape the name: it holds
// a newline. sha256sum leaves other names as they are there.
bool checkLineEscapes(const std::string& name);

// The name with \, \n and \r escaped.
std::string escapedName(const std::string& name);

// Reverses escapedName; false for any other backslash sequence.
bool unescapeName(const std::string& text, std::string& name);

#endif  // QUARN_TOOLS_CHECKSUM_NAMES_H
