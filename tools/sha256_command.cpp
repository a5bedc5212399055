// `quarn sha256`: hashes each input in bounded pieces, so any size takes
// constant memory, and prints the digests the way sha256sum does, so that
// `sha256sum -c` accepts the output.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "sha256.h"

namespace {

constexpr size_t kReadPieceBytes = 1 << 20;

// Hashes everything readable from fd into digestHex. Returns 0, or the
// errno of the failed read.
int hashStream(int fd, std::vector<unsigned char>& piece,
               std::string& digestHex) {
  SHA256 hasher;
  for (;;) {
    const ssize_t got = read(fd, piece.data(), piece.size());
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    hasher.add(piece.data(), static_cast<size_t>(got));
  }
  digestHex = hasher.getHash();
  return 0;
}

// Hashes the named input ("-" is standard input). Returns 0, or the errno
// of the failed open or read.
int hashInput(const char* name, std::vector<unsigned char>& piece,
              std::string& digestHex) {
  if (std::strcmp(name, "-") == 0)
    return hashStream(STDIN_FILENO, piece, digestHex);
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = hashStream(fd, piece, digestHex);
  close(fd);
  return error;
}

// The name as sha256sum writes it: a name with a backslash, newline or
// carriage return gets them escaped and the line a leading backslash.
bool escapeName(const char* name, std::string& out) {
  bool escaped = false;
  for (const char* c = name; *c; ++c) {
    switch (*c) {
      case '\\':
        out += "\\\\";
        escaped = true;
        break;
      case '\n':
        out += "\\n";
        escaped = true;
        break;
      case '\r':
        out += "\\r";
        escaped = true;
        break;
      default:
        out += *c;
    }
  }
  return escaped;
}

std::string digestLine(const std::string& digestHex, const char* name) {
  std::string escapedName;
  const bool escaped = escapeName(name, escapedName);
  return (escaped ? "\\" : "") + digestHex + "  " + escapedName + "\n";
}

}  // namespace

int runSha256(int argc, char** argv) {
  static const char* const standardInput[] = {"-"};
  const char* const* inputs = argc > 1 ? argv + 1 : standardInput;
  const int inputCount = argc > 1 ? argc - 1 : 1;

  std::vector<unsigned char> piece(kReadPieceBytes);
  int status = 0;
  int writeError = 0;  // the first failure to write standard output
  const auto noteWrite = [&writeError](bool ok) {
    if (!ok && writeError == 0) writeError = errno ? errno : EIO;
  };
  for (int i = 0; i < inputCount; ++i) {
    std::string digestHex;
    if (const int error = hashInput(inputs[i], piece, digestHex)) {
      noteWrite(std::fflush(stdout) == 0);  // keeps the lines in order
      std::fprintf(stderr, "quarn sha256: %s: %s\n", inputs[i],
                   std::strerror(error));
      status = 1;
      continue;
    }
    const std::string line = digestLine(digestHex, inputs[i]);
    noteWrite(std::fwrite(line.data(), 1, line.size(), stdout) == line.size());
  }
  noteWrite(std::fflush(stdout) == 0);

  if (writeError != 0) {
    std::fprintf(stderr, "quarn sha256: standard output: %s\n",
                 std::strerror(writeError));
    return 1;
  }
  return status;
}
