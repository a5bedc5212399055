// SPDX-License-Identifier: BSD-2-Clause
// Which options each subcommand takes; any other is a usage error.
#include "commands/commands.h"

namespace {

// The three fields are the long name, the one-letter form (0 when there is none) and whether the
// option takes a value. The specs shared between commands are copied into the rows of kCommands,
// so they must be defined above it.
const OptionSpec kKeyFile = {"--key-file", 0, true};
const OptionSpec kForce = {"--force", 0, false};
const OptionSpec kBits = {"--bits", 0, true};
const OptionSpec kProgress = {"--progress", 0, false};
const OptionSpec kNoProgress = {"--no-progress", 0, false};
// A batch: several inputs, into a directory.
const OptionSpec kTargetDirectory = {"--target-directory", 't', true};
const OptionSpec kRecursive = {"--recursive", 'r', false};
const OptionSpec kJobs = {"--jobs", 'j', true};
// The container seal and open make and read, and the authenticated one's
// options (commands/authenticated_commands.h).
const OptionSpec kFormat = {"--format", 0, true};
const OptionSpec kContext = {"--context", 0, true};
// Listed for open alone, so seal does not take it. A batch open gets past this table with it and
// is refused by runBatch instead.
const OptionSpec kHold = {"--hold", 0, false};

// A letter belongs to its row, not to the program: -t is --target-directory for seal and open but
// --text for sha256.
const Command kCommands[] = {
    {"keygen", {kBits, kForce}, runKeygen},
    {"seal",
     {kKeyFile, kForce, kProgress, kNoProgress, kTargetDirectory, kRecursive,
      kJobs, kFormat, kContext},
     runSeal},
    {"open",
     {kKeyFile, kForce, kProgress, kNoProgress, kTargetDirectory, kRecursive,
      kJobs, kFormat, kContext, kHold},
     runOpen},
    {"encrypt",
     {{"--mode", 0, true}, kBits, {"--iv", 0, true}, kKeyFile, kForce},
     runEncrypt},
    {"decrypt",
     {{"--mode", 0, true}, kBits, {"--iv", 0, true}, kKeyFile, kForce},
     runDecrypt},
    {"sha256",
     {{"--binary", 'b', false},
      {"--check", 'c', false},
      {"--tag", 0, false},
      {"--text", 't', false},
      {"--zero", 'z', false},
      {"--ignore-missing", 0, false},
      {"--quiet", 0, false},
      {"--status", 0, false},
      {"--strict", 0, false},
      {"--warn", 'w', false},
      {"--jobs", 'j', true},
      kProgress,
      kNoProgress},
     runSha256},
};

}  // namespace

// The result points into the static table, so it stays valid for the whole run and the caller must
// not free it.
const Command* findCommand(const std::string& name) {
  for (const Command& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}
