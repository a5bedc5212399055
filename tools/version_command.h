// `quarn --version`.
#ifndef QUARN_TOOLS_VERSION_COMMAND_H
#define QUARN_TOOLS_VERSION_COMMAND_H

// Prints "quarn <version>" on standard output.
void printVersion();

#endif  // QUARN_TOOLS_VERSION_COMMAND_H
