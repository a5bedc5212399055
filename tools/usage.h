// The command's help text.
#ifndef QUARN_TOOLS_USAGE_H
#define QUARN_TOOLS_USAGE_H

// Prints the help for every command on standard output.
void printUsage();

#endif  // QUARN_TOOLS_USAGE_H
