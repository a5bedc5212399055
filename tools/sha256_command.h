// `quarn sha256 [FILE...]`: SHA-256 digests of files in sha256sum format.
#ifndef QUARN_TOOLS_SHA256_COMMAND_H
#define QUARN_TOOLS_SHA256_COMMAND_H

// argv[0] is the subcommand name ("sha256"); argv[1..argc-1] are the inputs,
// where "-" (or no input at all) means standard input. Prints one line
// "<64 hex digits>  <name>" per input that could be read, in the order
// given, and one line on standard error for each that could not (naming the
// input and the reason). Returns 0 when every input was hashed and written,
// else 1.
int runSha256Command(int argc, char** argv);

#endif  // QUARN_TOOLS_SHA256_COMMAND_H
