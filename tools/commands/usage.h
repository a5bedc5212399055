// SPDX-License-Identifier: BSD-2-Clause
// The command's help texts.
#ifndef QUARN_TOOLS_USAGE_H
#define QUARN_TOOLS_USAGE_H

#include <string>

// Prints the overview of every command on standard output.
void printUsage();

// Prints the help of the command called `name`; false when there is none.
bool printCommandUsage(const std::string& name);

#endif  // QUARN_TOOLS_USAGE_H
