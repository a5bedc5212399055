#include "command_keys.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_errors.h"
#include "compressor.h"
#include "key_file.h"
#include "platform/secret_memory.h"

namespace {

constexpr size_t kLibraryKeyBytes = 16;

std::string keyFilePath(const Arguments& arguments) {
  if (const std::string* path = arguments.find("--key-file")) return *path;
  const char* env = std::getenv("QUARN_KEY_FILE");
  if (env && *env) return env;
  throw Failure("no key: give --key-file FILE or set QUARN_KEY_FILE");
}

// The command still runs: the key has been read, and refusing now would
// not make it secret again.
void warnIfOthersMayRead(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0)
    return;
  std::fprintf(stderr,
               "quarn: warning: group or others may read key file %s (mode "
               "%04o); chmod 600 it\n",
               path.c_str(), static_cast<unsigned>(st.st_mode & 07777));
}

}  // namespace

void readCommandKey(const Arguments& arguments, unsigned char* key,
                    size_t keyLen) {
  using quarn::detail::KeyFileStatus;
  const std::string path = keyFilePath(arguments);
  const quarn::detail::KeyFileResult r =
      quarn::detail::readKeyFile(path.c_str(), key, keyLen);
  errno = r.error;
  switch (r.status) {
    case KeyFileStatus::Ok:
      warnIfOthersMayRead(path);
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
                std::to_string(2 * keyLen) + " hex digits");
}

void installLibraryKey(const Arguments& arguments) {
  quarn::detail::SecretArray<unsigned char, kLibraryKeyBytes> key;
  readCommandKey(arguments, key.data(), key.size());
  if (c_set_library_key(key.data(), key.size()) != QUARN_OK)
    throw Failure("the library refused the key");
}
