// SPDX-License-Identifier: BSD-2-Clause
// `quarn keygen`: the key comes from the operating system's random source
// and goes only to its new file, which nobody else may read, or to the
// stream the user names.
#include <sys/random.h>

#include "command_interface.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "keys/key_lengths.h"
#include "output/output_file.h"
#include "support/command_errors.h"

namespace {

using quarn::detail::SecretBuffer;

void fillRandom(SecretBuffer& key) {
  if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
    throw Failure("cannot get random bytes from the operating system");
}

// The key as hex digits and a newline, in `line` of 2 * key.size() + 1
// bytes.
void writeHexLine(const SecretBuffer& key, SecretBuffer& line) {
  quarn::detail::writeHexDigits(key.data(), key.size(),
                                reinterpret_cast<char*>(line.data()));
  line.data()[2 * key.size()] = '\n';
}

}  // namespace

int runKeygen(const Arguments& arguments) {
  requirePositionals(arguments, 1, "keygen KEYFILE");
  const KeyLength& length = chosenKeyLength(arguments);
  OutputTarget out =
      commandOutput(arguments, arguments.positionals[0], "a key");
  SecretBuffer key(length.bytes);
  fillRandom(key);
  SecretBuffer line(2 * length.bytes + 1);
  writeHexLine(key, line);
  writeKeyOutput(out, line.data(), line.size());
  return 0;
}
