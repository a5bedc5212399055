// SPDX-License-Identifier: BSD-2-Clause
#include "keys/key_lengths.h"

#include <string>
#include <vector>

#include "command_interface.h"
#include "support/command_errors.h"

namespace {

constexpr size_t keyBytes(AESKeyLength length) {
  return 4 * size_t{quarn::detail::aesKeyWords(length)};
}

const KeyLength kKeyLengths[] = {
    {"128", AESKeyLength::AES_128, keyBytes(AESKeyLength::AES_128)},
    {"192", AESKeyLength::AES_192, keyBytes(AESKeyLength::AES_192)},
    {"256", AESKeyLength::AES_256, keyBytes(AESKeyLength::AES_256)},
};

static_assert(keyBytes(AESKeyLength::AES_128) ==
                  quarn::detail::kLibraryKeyBytes,
              "the library key is the first length");

}  // namespace

const KeyLength& chosenKeyLength(const Arguments& arguments) {
  const std::string* bits = arguments.find("--bits");
  if (!bits) return libraryKeyLength();
  for (const KeyLength& choice : kKeyLengths)
    if (*bits == choice.bits) return choice;
  std::vector<std::string> names;
  for (const KeyLength& choice : kKeyLengths) names.push_back(choice.bits);
  throw UsageError("--bits must be " + listChoices(names));
}

const KeyLength& libraryKeyLength() { return kKeyLengths[0]; }

const KeyLength* keyLengthOfHexDigits(size_t digits) {
  for (const KeyLength& choice : kKeyLengths)
    if (digits == 2 * choice.bytes) return &choice;
  return nullptr;
}
