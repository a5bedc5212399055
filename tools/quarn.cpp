// quarn: seal and open image containers, run the AES modes, hash files.
//
// Keys are read from files only (--key-file, or QUARN_KEY_FILE), never from
// the command line. Outputs are written beside their destination and renamed
// into place, so an output is either complete or absent.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "aes.h"
#include "compressor.h"
#include "hex.h"
#include "key_file.h"
#include "sha256_command.h"

namespace {

const char kUsage[] =
    "usage: quarn COMMAND [OPTIONS] ARGS\n"
    "\n"
    "commands:\n"
    "  keygen KEYFILE         write a new random 16-byte key as hex to "
    "KEYFILE\n"
    "                         (mode 0600; an existing file is never replaced)\n"
    "  seal IN OUT            seal the bytes of IN into a container in OUT\n"
    "  open IN OUT            open the container IN and write its payload to "
    "OUT\n"
    "  encrypt IN OUT         encrypt IN with AES (--mode, --bits, --iv)\n"
    "  decrypt IN OUT         decrypt IN with AES (--mode, --bits, --iv)\n"
    "  sha256 [FILE...]       print SHA-256 digests as sha256sum does "
    "(standard\n"
    "                         input when no FILE or '-' is given)\n"
    "  help                   show this text\n"
    "\n"
    "options:\n"
    "  --key-file FILE        the key, as hex digits (32 for seal and open "
    "and\n"
    "                         for 128-bit keys, 48 for 192, 64 for 256); "
    "without\n"
    "                         it the file named by QUARN_KEY_FILE is used\n"
    "  --mode ecb|cbc|cfb     cipher mode for encrypt and decrypt (default "
    "ecb)\n"
    "  --bits 128|192|256     key length for encrypt and decrypt (default "
    "128)\n"
    "  --iv HEX               16-byte initialisation vector as 32 hex digits;\n"
    "                         required for cbc and cfb, refused for ecb\n"
    "  -h, --help             show this text\n"
    "\n"
    "IN and OUT may be '-' for standard input and output. encrypt and decrypt\n"
    "add no padding: the input must be a whole number of 16-byte blocks.\n";

// A failure the user should read: one line, then a non-zero exit.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string describeErrno(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// ---- Files ----

void readAll(int fd, const std::string& name, std::vector<unsigned char>& out) {
  unsigned char buf[1 << 16];
  for (;;) {
    const ssize_t got = read(fd, buf, sizeof buf);
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot read", name));
    }
    out.insert(out.end(), buf, buf + got);
  }
}

std::vector<unsigned char> readInput(const std::string& path) {
  std::vector<unsigned char> data;
  if (path == "-") {
    readAll(STDIN_FILENO, "standard input", data);
    return data;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Failure(describeErrno("cannot open", path));
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    throw Failure("cannot read " + path + ": it is a directory");
  }
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    data.reserve(static_cast<size_t>(st.st_size));
  try {
    readAll(fd, path, data);
  } catch (...) {
    close(fd);
    throw;
  }
  close(fd);
  return data;
}

void writeAll(int fd, const unsigned char* data, size_t n,
              const std::string& name) {
  while (n > 0) {
    const ssize_t put = write(fd, data, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot write", name));
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
}

// The temporary file being written, removed if one of these signals ends the
// run.
char pendingTemp[4096];
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

void removePendingAndExit(int sig) {
  if (pendingTemp[0]) unlink(pendingTemp);
  signal(sig, SIG_DFL);
  raise(sig);
}

void removeTempOnSignals() {
  for (int sig : kCleanupSignals) signal(sig, removePendingAndExit);
}

mode_t defaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Writes to a temporary file in OUT's directory and renames it over OUT.
void writeOutput(const std::string& path, const unsigned char* data, size_t n) {
  if (path == "-") {
    writeAll(STDOUT_FILENO, data, n, "standard output");
    return;
  }
  const std::string temp = path + ".quarn-XXXXXX";
  if (temp.size() >= sizeof pendingTemp)
    throw Failure("output path too long: " + path);
  // The signal handler must never see a half-copied name: it could be OUT.
  sigset_t handled, previous;
  sigemptyset(&handled);
  for (int sig : kCleanupSignals) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, &previous);
  std::strcpy(pendingTemp, temp.c_str());
  const int fd = mkostemp(pendingTemp, O_CLOEXEC);
  const int createErrno = errno;
  if (fd < 0) pendingTemp[0] = '\0';
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    errno = createErrno;
    throw Failure(describeErrno("cannot write", path));
  }
  try {
    if (fchmod(fd, defaultFileMode()) != 0)
      throw Failure(describeErrno("cannot write", path));
    writeAll(fd, data, n, path);
    if (fsync(fd) != 0) throw Failure(describeErrno("cannot write", path));
    if (close(fd) != 0) {
      throw Failure(describeErrno("cannot write", path));
    }
  } catch (...) {
    close(fd);
    unlink(pendingTemp);
    pendingTemp[0] = '\0';
    throw;
  }
  if (rename(pendingTemp, path.c_str()) != 0) {
    const std::string why = describeErrno("cannot write", path);
    unlink(pendingTemp);
    pendingTemp[0] = '\0';
    throw Failure(why);
  }
  pendingTemp[0] = '\0';
}

// ---- Keys ----

// Key bytes that are wiped when they go out of scope.
class KeyBytes {
 public:
  explicit KeyBytes(size_t n) : bytes_(n) {}
  ~KeyBytes() { explicit_bzero(bytes_.data(), bytes_.size()); }
  KeyBytes(const KeyBytes&) = delete;
  KeyBytes& operator=(const KeyBytes&) = delete;
  std::vector<unsigned char>& get() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

std::string keyFilePath(const std::map<std::string, std::string>& options) {
  const auto it = options.find("--key-file");
  if (it != options.end()) return it->second;
  const char* env = std::getenv("QUARN_KEY_FILE");
  if (env && *env) return env;
  throw Failure("no key: give --key-file FILE or set QUARN_KEY_FILE");
}

void readKeyFile(const std::string& path, KeyBytes& key) {
  using quarn::detail::KeyFileStatus;
  const size_t n = key.get().size();
  const quarn::detail::KeyFileResult r =
      quarn::detail::readKeyFile(path.c_str(), key.get().data(), n);
  errno = r.error;
  switch (r.status) {
    case KeyFileStatus::Ok:
      return;
    case KeyFileStatus::CannotOpen:
      throw Failure(describeErrno("cannot open key file", path));
    case KeyFileStatus::CannotRead:
      throw Failure(describeErrno("cannot read key file", path));
    case KeyFileStatus::NotRegular:
      throw Failure("key file " + path + " is not a regular file");
    case KeyFileStatus::TooLarge:
    case KeyFileStatus::BadContents:
      break;
  }
  throw Failure("key file " + path + " must hold exactly " +
                std::to_string(2 * n) + " hex digits");
}

void installLibraryKey(const std::map<std::string, std::string>& options) {
  KeyBytes key(16);
  readKeyFile(keyFilePath(options), key);
  if (c_set_library_key(key.get().data(), key.get().size()) != QUARN_OK)
    throw Failure("the library refused the key");
}

// ---- Commands ----

std::string statusMessage(int status) {
  switch (status) {
    case QUARN_REJECTED:
      return "not a sealed container, or sealed under another key";
    case QUARN_NO_KEY:
      return "no library key";
    case QUARN_TOO_LARGE:
      return "input too large to seal (at most 4294967132 bytes)";
    case QUARN_OUT_OF_MEMORY:
      return "out of memory";
    default:
      return "failed with status " + std::to_string(status);
  }
}

void requireArgs(const std::vector<std::string>& args, size_t n,
                 const char* shape) {
  if (args.size() != n) throw UsageError(std::string("expected ") + shape);
}

int cmdKeygen(const std::vector<std::string>& args) {
  requireArgs(args, 1, "keygen KEYFILE");
  KeyBytes key(16);
  if (getrandom(key.get().data(), key.get().size(), 0) !=
      static_cast<ssize_t>(key.get().size()))
    throw Failure("cannot get random bytes from the operating system");
  static const char digits[] = "0123456789abcdef";
  char text[33];
  for (size_t i = 0; i < 16; ++i) {
    text[2 * i] = digits[key.get()[i] >> 4];
    text[2 * i + 1] = digits[key.get()[i] & 15];
  }
  text[32] = '\n';
  const std::string& path = args[0];
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    explicit_bzero(text, sizeof text);
    if (errno == EEXIST)
      throw Failure(path + " already exists; not replacing a key file");
    throw Failure(describeErrno("cannot create", path));
  }
  try {
    writeAll(fd, reinterpret_cast<unsigned char*>(text), sizeof text, path);
    if (fsync(fd) != 0 || close(fd) != 0)
      throw Failure(describeErrno("cannot write", path));
  } catch (...) {
    explicit_bzero(text, sizeof text);
    unlink(path.c_str());
    throw;
  }
  explicit_bzero(text, sizeof text);
  return 0;
}

int cmdSeal(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& options) {
  requireArgs(args, 2, "seal IN OUT");
  installLibraryKey(options);
  std::vector<unsigned char> payload = readInput(args[0]);
  std::vector<unsigned char> container;
  const int status = compress_image(payload.data(), payload.size(), container);
  if (status != QUARN_OK)
    throw Failure("cannot seal: " + statusMessage(status));
  writeOutput(args[1], container.data(), container.size());
  return 0;
}

int cmdOpen(const std::vector<std::string>& args,
            const std::map<std::string, std::string>& options) {
  requireArgs(args, 2, "open IN OUT");
  installLibraryKey(options);
  std::vector<unsigned char> container = readInput(args[0]);
  if (container.size() % 16 != 0 || container.size() >= (UINT64_C(1) << 32))
    throw Failure("cannot open " + args[0] + ": " +
                  statusMessage(QUARN_REJECTED));
  std::vector<unsigned char> payload;
  const int status = decompress_image(std::move(container), payload);
  if (status != QUARN_OK)
    throw Failure("cannot open " + args[0] + ": " + statusMessage(status));
  writeOutput(args[1], payload.data(), payload.size());
  return 0;
}

AESKeyLength keyLengthFor(const std::string& bits) {
  if (bits == "128") return AESKeyLength::AES_128;
  if (bits == "192") return AESKeyLength::AES_192;
  if (bits == "256") return AESKeyLength::AES_256;
  throw UsageError("--bits must be 128, 192 or 256");
}

std::string optionOr(const std::map<std::string, std::string>& options,
                     const std::string& name, const std::string& fallback) {
  const auto it = options.find(name);
  return it == options.end() ? fallback : it->second;
}

int cmdCipher(bool encrypt, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& options) {
  requireArgs(args, 2, encrypt ? "encrypt IN OUT" : "decrypt IN OUT");
  const std::string mode = optionOr(options, "--mode", "ecb");
  if (mode != "ecb" && mode != "cbc" && mode != "cfb")
    throw UsageError("--mode must be ecb, cbc or cfb");
  const std::string bits = optionOr(options, "--bits", "128");
  AES cipher(keyLengthFor(bits));
  const bool hasIv = options.count("--iv") != 0;
  if (mode == "ecb" && hasIv) throw UsageError("--iv is not used with ecb");
  if (mode != "ecb" && !hasIv) throw UsageError("--iv is required for " + mode);
  std::vector<unsigned char> iv(16);
  if (hasIv) {
    const std::string& text = options.at("--iv");
    if (!quarn::detail::parseHexBytes(text.data(), text.size(), iv.data(), 16))
      throw UsageError("--iv must be 32 hex digits");
  }

  KeyBytes key(std::stoul(bits) / 8);
  readKeyFile(keyFilePath(options), key);
  std::vector<unsigned char> in = readInput(args[0]);
  if (in.size() % 16 != 0)
    throw Failure(args[0] + " is " + std::to_string(in.size()) +
                  " bytes, not a whole number of 16-byte blocks (no padding "
                  "is added)");
  if (in.size() >= (UINT64_C(1) << 32))
    throw Failure(args[0] + " is too large: at most 4294967280 bytes");

  std::vector<unsigned char> out;
  if (mode == "ecb")
    out = encrypt ? cipher.EncryptECB(std::move(in), key.get())
                  : cipher.DecryptECB(std::move(in), key.get());
  else if (mode == "cbc")
    out = encrypt ? cipher.EncryptCBC(std::move(in), key.get(), iv)
                  : cipher.DecryptCBC(std::move(in), key.get(), iv);
  else
    out = encrypt ? cipher.EncryptCFB(std::move(in), key.get(), iv)
                  : cipher.DecryptCFB(std::move(in), key.get(), iv);
  writeOutput(args[1], out.data(), out.size());
  return 0;
}

// Splits the arguments after the command into options and positionals.
void parseArguments(int argc, char** argv,
                    std::map<std::string, std::string>& options,
                    std::vector<std::string>& args) {
  static const char* const withValue[] = {"--key-file", "--mode", "--bits",
                                          "--iv"};
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    bool known = false;
    for (const char* name : withValue) {
      if (a != name) continue;
      if (i + 1 >= argc) throw UsageError(a + " needs a value");
      options[a] = argv[++i];
      known = true;
    }
    if (known) continue;
    if (a.size() > 1 && a[0] == '-' && a != "-")
      throw UsageError("unknown option " + a);
    args.push_back(a);
  }
}

bool wantsHelp(int argc, char** argv) {
  if (std::string(argv[1]) == "help") return true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-h" || a == "--help") return true;
  }
  return false;
}

int run(int argc, char** argv) {
  if (argc < 2) throw UsageError("no command given");
  if (wantsHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string command = argv[1];
  if (command == "sha256") return runSha256Command(argc - 1, argv + 1);
  std::map<std::string, std::string> options;
  std::vector<std::string> args;
  parseArguments(argc, argv, options, args);
  if (command == "keygen") return cmdKeygen(args);
  if (command == "seal") return cmdSeal(args, options);
  if (command == "open") return cmdOpen(args, options);
  if (command == "encrypt") return cmdCipher(true, args, options);
  if (command == "decrypt") return cmdCipher(false, args, options);
  throw UsageError("unknown command " + command);
}

}  // namespace

int main(int argc, char** argv) {
  removeTempOnSignals();
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "quarn: %s (see quarn --help)\n", e.what());
    return 2;
  } catch (const Failure& e) {
    std::fprintf(stderr, "quarn: %s\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "quarn: out of memory\n");
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quarn: %s\n", e.what());
    return 1;
  }
}
