// SPDX-License-Identifier: BSD-2-Clause
// encrypt and decrypt, mode by mode: each --mode in each direction runs the
// AES class's operation of that mode, and the refusals of a missing or
// unknown mode, an IV where none is taken or none where one is, and an
// unknown --bits say exactly what they said when every name in them was
// written out by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "command_runner.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::CommandRun;

// Runs encrypt and decrypt through the quarn command and compares the output byte for byte with
// what the AES class returns for the same key, IV and input. A second test gives the command
// unusable options and compares the whole error text. Both are driven by tables, so a new mode or
// refusal is a new row. The IV here is 16 bytes, one AES block, written as the 32 hex digits that
// --iv demands.
const char kIvHex[] = "000102030405060708090a0b0c0d0e0f";

std::string asText(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The member pointers take input, key and IV in that order. ECB has no IV parameter and does not
// fit the type, so its rows hold null and are told apart by the command name.
TEST(CipherModes, EachModeRunsTheClassOperationOfThatModeInEachDirection) {
  using Operation = std::vector<unsigned char> (AES::*)(
      std::vector<unsigned char>, std::vector<unsigned char>,
      std::vector<unsigned char>);
  const struct {
    const char* command;
    const char* mode;
    Operation operation;  // null for ECB, which takes no IV
  } runs[] = {
      {"encrypt", "ecb", nullptr},
      {"decrypt", "ecb", nullptr},
      {"encrypt", "cbc", &AES::EncryptCBC},
      {"decrypt", "cbc", &AES::DecryptCBC},
      {"encrypt", "cfb", &AES::EncryptCFB},
      {"decrypt", "cfb", &AES::DecryptCFB},
  };
  quarn_test::TempDir dir;
  const Bytes key = quarn_test::randomBytes(16, 71);
  // 80 bytes are five whole AES blocks, so the block modes need no padding. The same random bytes
  // serve as ciphertext for decrypt, since only agreement with the class is checked, not a
  // meaningful plaintext.
  const Bytes in = quarn_test::randomBytes(80, 72);
  const Bytes iv = quarn_test::fromHex(kIvHex);
  const std::string keyFile = dir.write("k.key", quarn_test::toHex(key));
  const std::string inFile = dir.write("in.bin", asText(in));
  for (const auto& run : runs) {
    SCOPED_TRACE(std::string(run.command) + " " + run.mode);
    AES aes(AESKeyLength::AES_128);
    const bool encrypt = std::string(run.command) == "encrypt";
    const Bytes want = run.operation ? (aes.*run.operation)(in, key, iv)
                       : encrypt     ? aes.EncryptECB(in, key)
                                     : aes.DecryptECB(in, key);
    std::vector<std::string> args = {
        run.command, "--mode", run.mode, "--key-file", keyFile, inFile, "-"};
    // Goes in after the command name, which must stay first: encrypt --iv, the digits, then
    // --mode. ECB rows skip it because the command refuses an IV there.
    if (run.operation) args.insert(args.begin() + 1, {"--iv", kIvHex});
    const CommandRun done = quarn_test::runQuarn(args, dir);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_TRUE(done.out == asText(want));
  }
}

TEST(CipherModes, RefusalsNameEveryModeAndLength) {
  const char kModes[] = "ecb, cbc or cfb";
  // Each row has a single fault in otherwise acceptable options, so the expected message does not
  // depend on which check runs first. The IV "0011", for instance, has 4 digits instead of 32 but
  // comes with a valid mode. The files a, b and k are never created here, so a bad option must be
  // reported ahead of a missing input.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"encrypt", "a", "b"},
       std::string("--mode is required: ") + kModes +
           " (cbc and cfb with a fresh --iv hide repeated blocks, ecb does "
           "not) (see quarn encrypt --help)"},
      {{"decrypt", "--mode", "ofb", "a", "b"},
       std::string("--mode must be ") + kModes + " (see quarn decrypt --help)"},
      {{"encrypt", "--mode", "ecb", "--iv", kIvHex, "a", "b"},
       "--iv is not used with ecb (see quarn encrypt --help)"},
      {{"decrypt", "--mode", "cbc", "a", "b"},
       "--iv is required for cbc (see quarn decrypt --help)"},
      {{"encrypt", "--mode", "cfb", "a", "b"},
       "--iv is required for cfb (see quarn encrypt --help)"},
      {{"decrypt", "--mode", "cfb", "--iv", "0011", "a", "b"},
       "--iv must be 32 hex digits (see quarn decrypt --help)"},
      {{"encrypt", "--mode", "ecb", "--bits", "512", "a", "b"},
       "--bits must be 128, 192 or 256 (see quarn encrypt --help)"},
      {{"keygen", "--bits", "64", "k"},
       "--bits must be 128, 192 or 256 (see quarn keygen --help)"},
  };
  quarn_test::TempDir dir;
  for (const auto& c : cases) {
    // Reads the first two arguments, so every row needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const CommandRun run = quarn_test::runQuarn(c.args, dir);
    EXPECT_EQ(run.status, 2);
    // The whole text is compared, prefix and newline included, so any change of wording in the
    // command has to be made here too.
    EXPECT_EQ(run.err, "quarn: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
