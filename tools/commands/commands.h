// SPDX-License-Identifier: BSD-2-Clause
// The quarn subcommands and the options each takes. Each returns the exit
// status of a run that did its work and throws Failure or UsageError
// otherwise.
#ifndef QUARN_TOOLS_COMMANDS_H
#define QUARN_TOOLS_COMMANDS_H

#include <string>
#include <vector>

#include "support/arguments.h"

struct Command {
  const char* name;
  std::vector<OptionSpec> options;
  int (*run)(const Arguments&);
};

// The command called `name`, or null.
const Command* findCommand(const std::string& name);

// `keygen KEYFILE`: a new random key of --bits (128, 192 or 256; 128 when
// not given) as hex digits and a newline.
int runKeygen(const Arguments& arguments);

// `seal IN OUT`: the bytes of IN sealed into a container under the key;
// with -t DIR (and -r) a batch (batch_command.h).
int runSeal(const Arguments& arguments);

// `open IN OUT`: the payload of the container IN, which must have been
// sealed under the key; with -t DIR (and -r) a batch.
int runOpen(const Arguments& arguments);

// `encrypt IN OUT` and `decrypt IN OUT`: IN run through AES with --mode
// (ecb, cbc or cfb; required), --bits (128, 192 or 256; 128 when not given)
// and --iv (32 hex digits, for cbc and cfb only). No padding is added or
// removed: IN must be a whole number of 16-byte blocks.
int runEncrypt(const Arguments& arguments);
int runDecrypt(const Arguments& arguments);

// `sha256 [OPTION]... [FILE]...`: digests printed or checked as GNU
// sha256sum does.
int runSha256(const Arguments& arguments);

#endif  // QUARN_TOOLS_COMMANDS_H
