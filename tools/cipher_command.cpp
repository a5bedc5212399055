// `quarn encrypt` and `quarn decrypt`: one AES mode over IN as it stands,
// under a key of the chosen length read from the key file.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "aes.h"
#include "aes/aes_sizes.h"
#include "command_errors.h"
#include "command_keys.h"
#include "command_output.h"
#include "commands.h"
#include "hex.h"
#include "input_file.h"
#include "key_lengths.h"
#include "output_file.h"
#include "platform/secret_memory.h"

namespace {

using quarn::detail::kAesBlockBytes;

constexpr size_t kIvBytes = kAesBlockBytes;
// The cipher's array forms take the length as an unsigned int.
constexpr uint64_t kMostBlockBytes =
    std::numeric_limits<unsigned int>::max() / kAesBlockBytes * kAesBlockBytes;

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

// The cipher takes whole blocks, fewer than 2^32 bytes.
void checkBlocks(const std::string& name, uint64_t n) {
  if (n > std::numeric_limits<unsigned int>::max())
    throw Failure(name + " is too large: at most " +
                  std::to_string(kMostBlockBytes) + " bytes");
  if (n % kAesBlockBytes != 0)
    throw Failure(
        name + " is " + std::to_string(n) + " bytes, not a whole number of " +
        std::to_string(kAesBlockBytes) + "-byte blocks (no padding is added)");
}

uint64_t sameLength(uint64_t n) { return n; }

const InputLimits kBlockLimits = {kMostBlockBytes, checkBlocks, sameLength};

// The cipher's array forms, which return a new[] array as long as the input.
std::unique_ptr<unsigned char[]> runMode(AES& cipher, const std::string& mode,
                                         bool encrypt, const ByteBuffer& in,
                                         const unsigned char* key,
                                         const unsigned char* iv) {
  const unsigned char* data = in.data();
  const auto len = static_cast<unsigned int>(in.size());
  unsigned char* out;
  if (mode == "ecb")
    out = encrypt ? cipher.EncryptECB(data, len, key)
                  : cipher.DecryptECB(data, len, key);
  else if (mode == "cbc")
    out = encrypt ? cipher.EncryptCBC(data, len, key, iv)
                  : cipher.DecryptCBC(data, len, key, iv);
  else
    out = encrypt ? cipher.EncryptCFB(data, len, key, iv)
                  : cipher.DecryptCFB(data, len, key, iv);
  return std::unique_ptr<unsigned char[]>(out);
}

int runCipher(bool encrypt, const Arguments& arguments) {
  requirePositionals(arguments, 2,
                     encrypt ? "encrypt IN OUT" : "decrypt IN OUT");
  const std::string mode = chosenMode(arguments);
  const KeyLength& keyLength = chosenKeyLength(arguments);
  unsigned char iv[kIvBytes] = {};
  readIv(arguments, mode, iv);
  OutputTarget out = commandOutput(arguments, arguments.positionals[1],
                                   encrypt ? "a ciphertext" : "a plaintext");
  quarn::detail::SecretBuffer key(keyLength.bytes);
  readCommandKey(arguments, keyLength, KeyChoice::ByBits, key.data());
  const ByteBuffer in = readInput(arguments.positionals[0], kBlockLimits);

  AES cipher(keyLength.length);
  const std::unique_ptr<unsigned char[]> result =
      runMode(cipher, mode, encrypt, in, key.data(), iv);
  writeOutput(out, result.get(), in.size());
  return 0;
}

}  // namespace

int runEncrypt(const Arguments& arguments) {
  return runCipher(true, arguments);
}

int runDecrypt(const Arguments& arguments) {
  return runCipher(false, arguments);
}
