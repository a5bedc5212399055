// SPDX-License-Identifier: BSD-2-Clause
// File names in messages, quoted the way GNU tools quote them, so that a
// message about "a b" or a name holding a newline reads the same from
// `quarn sha256` as from sha256sum and can be pasted into a shell.
#ifndef QUARN_TOOLS_SHELL_QUOTING_H
#define QUARN_TOOLS_SHELL_QUOTING_H

#include <string>

// The name unchanged when a shell reads it back as it is; else in single
// quotes (double quotes for a name whose only trouble is a single quote),
// with control characters and bytes that are not printable characters in
// the locale's encoding written as $'\n' or $'\ooo' outside the quotes.
// Uses the LC_CTYPE locale in force.
std::string quoteForMessage(const std::string& name);

#endif  // QUARN_TOOLS_SHELL_QUOTING_H
