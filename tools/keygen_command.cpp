// `quarn keygen`: the key comes from the operating system's random source
// and goes only into its new file, which nobody else may read.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "command_errors.h"
#include "commands.h"
#include "output_file.h"
#include "secret_memory.h"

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

// Creates path with mode 0600 and writes the line; on failure nothing is
// left at path.
void writeNewKeyFile(const std::string& path, const KeyLine& line) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST)
      throw Failure(path + " already exists; not replacing a key file");
    throw Failure(describeErrno("cannot create", path));
  }
  try {
    writeAll(fd, reinterpret_cast<const unsigned char*>(line.data()),
             line.size(), path);
    if (fsync(fd) != 0) throw Failure(describeErrno("cannot write", path));
  } catch (...) {
    close(fd);
    unlink(path.c_str());
    throw;
  }
  if (close(fd) != 0) {
    const std::string why = describeErrno("cannot write", path);
    unlink(path.c_str());
    throw Failure(why);
  }
}

}  // namespace

int runKeygen(const Arguments& arguments) {
  requirePositionals(arguments, 1, "keygen KEYFILE");
  Key key;
  fillRandom(key);
  KeyLine line;
  writeHexLine(key, line);
  writeNewKeyFile(arguments.positionals[0], line);
  return 0;
}
