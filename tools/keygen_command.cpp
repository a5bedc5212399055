// `quarn keygen`: the key comes from the operating system's random source
// and goes only to its new file, which nobody else may read, or to the
// stream the user names.
#include <sys/random.h>

#include "command_errors.h"
#include "command_output.h"
#include "commands.h"
#include "output_file.h"
#include "platform/secret_memory.h"

namespace {

using quarn::detail::SecretArray;

constexpr size_t kKeyBytes = 16;
using Key = SecretArray<unsigned char, kKeyBytes>;
using KeyLine = SecretArray<char, 2 * kKeyBytes + 1>;  // hex digits, '\n'

void fillRandom(Key& key) {
  if (getrandom(key.data(), key.size(), 0) != static_cast<ssize_t>(key.size()))
    throw Failure("cannot get random bytes from the operating system");
}

void writeHexLine(const Key& key, KeyLine& line) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < key.size(); ++i) {
    line[2 * i] = digits[key[i] >> 4];
    line[2 * i + 1] = digits[key[i] & 15];
  }
  line[2 * key.size()] = '\n';
}

}  // namespace

int runKeygen(const Arguments& arguments) {
  requirePositionals(arguments, 1, "keygen KEYFILE");
  OutputTarget out =
      commandOutput(arguments, arguments.positionals[0], "a key");
  Key key;
  fillRandom(key);
  KeyLine line;
  writeHexLine(key, line);
  writeKeyOutput(out, reinterpret_cast<const unsigned char*>(line.data()),
                 line.size());
  return 0;
}
