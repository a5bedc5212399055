// SPDX-License-Identifier: BSD-2-Clause
// `quarn encrypt` and `quarn decrypt`: one AES mode over IN as it stands,
// under a key of the chosen length read from the key file, a piece at a
// time: the library's stream cipher carries the chain of CBC and CFB from
// each piece to the next, so the output is that of one call on the whole.
#include <cstdint>
#include <string>
#include <vector>

#include "command_interface.h"
#include "commands/command_output.h"
#include "commands/commands.h"
#include "input/input_file.h"
#include "keys/command_keys.h"
#include "keys/key_lengths.h"
#include "output/output_file.h"
#include "output/write_behind.h"
#include "support/command_errors.h"
#include "support/counted.h"
#include "support/pieces.h"

namespace {

using quarn::detail::AesKernels;
using quarn::detail::AesMode;
using quarn::detail::kAesBlockBytes;

constexpr size_t kIvBytes = kAesBlockBytes;
static_assert(kPieceBytes % kAesBlockBytes == 0,
              "every piece but the last is whole blocks");

// The modes --mode takes, one row each.
struct CipherMode {
  const char* name;
  AesMode encrypt;
  AesMode decrypt;
  // Whether the mode chains from an IV, so that a fresh --iv hides repeated
  // blocks; without one, equal blocks show as equal ciphertext.
  bool takesIv;
};

const CipherMode kModes[] = {
    {"ecb", &AesKernels::ecbEncrypt, &AesKernels::ecbDecrypt, false},
    {"cbc", &AesKernels::cbcEncrypt, &AesKernels::cbcDecrypt, true},
    {"cfb", &AesKernels::cfbEncrypt, &AesKernels::cfbDecrypt, true},
};

// The names of the modes that take an IV, or of those that do not.
std::vector<std::string> modeNames(bool withIv) {
  std::vector<std::string> names;
  for (const CipherMode& mode : kModes)
    if (mode.takesIv == withIv) names.push_back(mode.name);
  return names;
}

std::string allModeNames() {
  std::vector<std::string> names;
  for (const CipherMode& mode : kModes) names.push_back(mode.name);
  return listChoices(names);
}

// No default: a mode without an IV shows equal blocks as equal ciphertext,
// and a silent default would hide that choice.
const CipherMode& chosenMode(const Arguments& arguments) {
  const std::string* name = arguments.find("--mode");
  if (!name)
    throw UsageError("--mode is required: " + allModeNames() + " (" +
                     listChoices(modeNames(true), "and") +
                     " with a fresh --iv hide repeated blocks, " +
                     listChoices(modeNames(false), "and") + " does not)");
  for (const CipherMode& mode : kModes)
    if (*name == mode.name) return mode;
  throw UsageError("--mode must be " + allModeNames());
}

// Fills iv from --iv, which a mode that takes one requires and the others
// refuse.
void readIv(const Arguments& arguments, const CipherMode& mode,
            unsigned char* iv) {
  const std::string* text = arguments.find("--iv");
  if (!mode.takesIv && text)
    throw UsageError(std::string("--iv is not used with ") + mode.name);
  if (mode.takesIv && !text)
    throw UsageError(std::string("--iv is required for ") + mode.name);
  if (text &&
      !quarn::detail::parseHexBytes(text->data(), text->size(), iv, kIvBytes))
    throw UsageError("--iv must be " + std::to_string(2 * kIvBytes) +
                     " hex digits");
}

// The cipher takes whole blocks: an input of any other length is refused,
// a regular file from its size before it is read (and, should it change
// size while it is read, by the reading), a stream at its end.
void checkBlocks(const InputFile& in, uint64_t n) {
  if (n % kAesBlockBytes != 0)
    throw Failure(in.name() + " is " + countedBytes(n) +
                  ", not a whole number of " + std::to_string(kAesBlockBytes) +
                  "-byte blocks (no padding is added)");
}

int runCipher(bool encrypt, const Arguments& arguments) {
  requirePositionals(arguments, 2,
                     encrypt ? "encrypt IN OUT" : "decrypt IN OUT");
  const CipherMode& mode = chosenMode(arguments);
  const KeyLength& keyLength = chosenKeyLength(arguments);
  unsigned char iv[kIvBytes] = {};
  readIv(arguments, mode, iv);
  OutputTarget target = commandOutput(arguments, arguments.positionals[1],
                                      encrypt ? "a ciphertext" : "a plaintext");
  quarn::detail::SecretBuffer key(keyLength.bytes);
  readCommandKey(arguments, keyLength, KeyChoice::ByBits, key.data());
  InputFile in(arguments.positionals[0]);
  refuseOutputOverInput(target, in);
  if (in.sized()) checkBlocks(in, in.size());

  quarn::detail::AesStream cipher(encrypt ? mode.encrypt : mode.decrypt,
                                  key.data(),
                                  quarn::detail::aesKeyWords(keyLength.length),
                                  mode.takesIv ? iv : nullptr);
  OutputStream out(target);
  WriteBehind made(out, kPieceBytes);
  uint64_t taken = 0;
  readPieces(in, kPieceBytes, [&](unsigned char* piece, size_t got) {
    taken += got;
    checkBlocks(in, taken);
    cipher.run(piece, made.room(), got / kAesBlockBytes);
    made.put(got);
  });
  made.finish();
  out.commit();
  return 0;
}

}  // namespace

int runEncrypt(const Arguments& arguments) {
  return runCipher(true, arguments);
}

int runDecrypt(const Arguments& arguments) {
  return runCipher(false, arguments);
}
