// SPDX-License-Identifier: BSD-2-Clause
// `quarn encrypt` and `quarn decrypt`: one AES mode over IN as it stands,
// under a key of the chosen length read from the key file, a piece at a
// time: the library's stream cipher carries the chain of CBC and CFB from
// each piece to the next, so the output is that of one call on the whole.
#include <cstdint>
#include <string>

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

// No default: ECB, the only mode without an IV, shows equal blocks as equal
// ciphertext, and a silent default would hide that choice.
std::string chosenMode(const Arguments& arguments) {
  const std::string* mode = arguments.find("--mode");
  if (!mode)
    throw UsageError(
        "--mode is required: ecb, cbc or cfb (cbc and cfb with a fresh --iv "
        "hide repeated blocks, ecb does not)");
  if (*mode != "ecb" && *mode != "cbc" && *mode != "cfb")
    throw UsageError("--mode must be ecb, cbc or cfb");
  return *mode;
}

// Fills iv from --iv, which cbc and cfb require and ecb refuses.
void readIv(const Arguments& arguments, const std::string& mode,
            unsigned char* iv) {
  const std::string* text = arguments.find("--iv");
  if (mode == "ecb" && text) throw UsageError("--iv is not used with ecb");
  if (mode != "ecb" && !text) throw UsageError("--iv is required for " + mode);
  if (text &&
      !quarn::detail::parseHexBytes(text->data(), text->size(), iv, kIvBytes))
    throw UsageError("--iv must be 32 hex digits");
}

AesMode modeKernel(const std::string& mode, bool encrypt) {
  if (mode == "ecb")
    return encrypt ? &AesKernels::ecbEncrypt : &AesKernels::ecbDecrypt;
  if (mode == "cbc")
    return encrypt ? &AesKernels::cbcEncrypt : &AesKernels::cbcDecrypt;
  return encrypt ? &AesKernels::cfbEncrypt : &AesKernels::cfbDecrypt;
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
  const std::string mode = chosenMode(arguments);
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

  quarn::detail::AesStream cipher(modeKernel(mode, encrypt), key.data(),
                                  quarn::detail::aesKeyWords(keyLength.length),
                                  mode == "ecb" ? nullptr : iv);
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
