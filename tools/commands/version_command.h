// SPDX-License-Identifier: BSD-2-Clause
// `quarn --version`.
#ifndef QUARN_TOOLS_VERSION_COMMAND_H
#define QUARN_TOOLS_VERSION_COMMAND_H

// Prints "quarn <version>" on standard output, then one line per subsystem
// naming its kernel set, e.g. "aes: vaes" or
// "aes: aesni (vaes failed its self-test)".
void printVersion();

#endif  // QUARN_TOOLS_VERSION_COMMAND_H
