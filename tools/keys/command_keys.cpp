// SPDX-License-Identifier: BSD-2-Clause
#include "keys/command_keys.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "command_interface.h"
#include "compressor.h"
#include "support/command_errors.h"
#include "support/counted.h"
#include "support/shell_quoting.h"

namespace {

using quarn::detail::KeyFileResult;
using quarn::detail::KeyFileStatus;

std::string keyFilePath(const Arguments& arguments) {
  if (const std::string* path = arguments.find("--key-file")) return *path;
  if (const char* path = quarn::detail::keyFilePathFromEnvironment())
    return path;
  throw Failure("no key: give --key-file FILE or set QUARN_KEY_FILE");
}

// The command still runs: the key has been read, and refusing now would
// not make it secret again. The mode is the one of the file the key came
// from, not of whatever has the name by now.
void warnIfOthersMayRead(const std::string& name, unsigned permissions) {
  if ((permissions & (S_IRGRP | S_IROTH)) == 0) return;
  std::fprintf(stderr,
               "quarn: warning: group or others may read key file %s (mode "
               "%04o); chmod 600 it\n",
               name.c_str(), permissions);
}

std::string describeKey(const KeyLength& length) {
  return std::string("a ") + length.bits + "-bit key (" +
         std::to_string(2 * length.bytes) + " hex digits)";
}

// The file holds hex digits only, but not as many as `wanted` takes.
std::string describeOtherLength(const std::string& name, size_t digits,
                                const KeyLength& wanted, KeyChoice choice) {
  const KeyLength* found = keyLengthOfHexDigits(digits);
  const std::string holds =
      "key file " + name + " holds " +
      (found ? describeKey(*found) : std::to_string(digits) + " hex digits");
  if (choice == KeyChoice::FixedLength)
    return holds + "; seal and open take " + describeKey(wanted);
  if (!found)
    return holds +
           ", no key length: --bits 128, 192 and 256 take 32, 48 "
           "and 64";
  return holds + ", not " + describeKey(wanted) + ": give --bits " +
         found->bits;
}

[[noreturn]] void refuseKeyFile(const std::string& name, const KeyFileResult& r,
                                const KeyLength& wanted, KeyChoice choice) {
  errno = r.error;
  switch (r.status) {
    case KeyFileStatus::CannotOpen:
      throw Failure(describeErrno("cannot read key file", name));
    case KeyFileStatus::CannotRead:
      throw Failure(describeErrno("cannot read key file", name));
    case KeyFileStatus::NotRegular:
      throw Failure("key file " + name + " is not a regular file");
    case KeyFileStatus::TooLarge:
      throw Failure("key file " + name +
                    " is too large: a key file holds at most " +
                    countedBytes(quarn::detail::kMaxKeyFileBytes));
    case KeyFileStatus::BadContents:
    case KeyFileStatus::Ok:
      break;
  }
  if (r.hexDigits != 0)
    throw Failure(describeOtherLength(name, r.hexDigits, wanted, choice));
  throw Failure("key file " + name + " must hold exactly " +
                std::to_string(2 * wanted.bytes) + " hex digits");
}

}  // namespace

void readCommandKey(const Arguments& arguments, const KeyLength& length,
                    KeyChoice choice, unsigned char* key) {
  const std::string path = keyFilePath(arguments);
  const std::string name = quoteForMessage(path);
  const KeyFileResult r =
      quarn::detail::readKeyFile(path.c_str(), key, length.bytes);
  if (r.status != KeyFileStatus::Ok) refuseKeyFile(name, r, length, choice);
  warnIfOthersMayRead(name, r.permissions);
}

quarn::Key containerKeyFromFile(const Arguments& arguments) {
  quarn::detail::SecretArray<unsigned char, quarn::detail::kLibraryKeyBytes>
      key;
  readCommandKey(arguments, libraryKeyLength(), KeyChoice::FixedLength,
                 key.data());
  return quarn::Key(key.data(), key.size());
}
