// The quarn subcommands. Each returns the exit status of a run that did its
// work and throws Failure or UsageError otherwise. IN and OUT may be "-" for
// standard input and output.
#ifndef QUARN_TOOLS_COMMANDS_H
#define QUARN_TOOLS_COMMANDS_H

#include "arguments.h"

// `keygen KEYFILE`: a new random 16-byte key as 32 hex digits and a newline,
// in a new file of mode 0600; an existing file is never replaced.
int runKeygen(const Arguments& arguments);

// `seal IN OUT`: the bytes of IN sealed into a container under the key.
int runSeal(const Arguments& arguments);

// `open IN OUT`: the payload of the container IN, which must have been
// sealed under the key.
int runOpen(const Arguments& arguments);

// `encrypt IN OUT` and `decrypt IN OUT`: IN run through AES with --mode
// (ecb, cbc or cfb; ecb when not given), --bits (128, 192 or 256; 128 when
// not given) and --iv (32 hex digits, for cbc and cfb only). No padding is
// added or removed: IN must be a whole number of 16-byte blocks.
int runEncrypt(const Arguments& arguments);
int runDecrypt(const Arguments& arguments);

// `sha256 [FILE...]`: argv[0] is the subcommand's name; argv[1..argc-1] are
// the inputs, where "-" (or no input at all) means standard input. Prints
// one line "<64 hex digits>  <name>" per input that could be read, in the
// order given, and one line on standard error for each that could not
// (naming the input and the reason). Returns 0 when every input was hashed
// and written, else 1.
int runSha256(int argc, char** argv);

// `--version`: "quarn" and the version on the first line, then one line per
// subsystem naming its kernel set, e.g. "aes: vaes" or
// "aes: aesni (vaes failed its self-test)".
int runVersion();

#endif  // QUARN_TOOLS_COMMANDS_H
