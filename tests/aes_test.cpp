// Tests of the class AES: known answers from FIPS-197 and NIST SP 800-38A,
// the length rule and argument checks of every mode member, the chaining
// properties of CBC and CFB128, the private cipher steps (reached through
// AESInternal) and the hex dumps.
#include "aes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "aes_internal.h"
#include "aes_vectors.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using aes_vectors::Mode;
using quarn_test::randomBytes;

enum class Direction { Encrypt, Decrypt };
enum class Form { Array, Vector };

constexpr AESKeyLength kKeyLengths[] = {
    AESKeyLength::AES_128, AESKeyLength::AES_192, AESKeyLength::AES_256};
constexpr Mode kModes[] = {Mode::ECB, Mode::CBC, Mode::CFB};
constexpr Mode kChainingModes[] = {Mode::CBC, Mode::CFB};
constexpr Direction kDirections[] = {Direction::Encrypt, Direction::Decrypt};
constexpr Form kForms[] = {Form::Array, Form::Vector};
constexpr size_t kBlock = 16;

size_t keyBytes(AESKeyLength keyLength) {
  return 16 + 8 * static_cast<size_t>(keyLength);
}

std::string describe(AESKeyLength keyLength) {
  return "AES-" + std::to_string(8 * keyBytes(keyLength));
}

std::string describe(Mode mode) {
  return mode == Mode::ECB ? "ECB" : mode == Mode::CBC ? "CBC" : "CFB";
}

std::string describe(Mode mode, Direction direction, Form form) {
  return describe(mode) +
         (direction == Direction::Encrypt ? " encrypt" : " decrypt") +
         (form == Form::Array ? " (array form)" : " (vector form)");
}

Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Hex text makes a mismatch readable in the failure message.
std::string toHex(const unsigned char* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < n; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xf];
  }
  return hex;
}

std::string toHex(const Bytes& bytes) {
  return toHex(bytes.data(), bytes.size());
}

Bytes slice(const Bytes& bytes, size_t offset, size_t n) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + n);
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// The array form of one mode member; the caller owns the result. ECB
// ignores iv.
unsigned char* callArrayForm(AES& aes, Mode mode, Direction direction,
                             const unsigned char* in, unsigned int inLen,
                             const unsigned char* key,
                             const unsigned char* iv) {
  const bool encrypt = direction == Direction::Encrypt;
  switch (mode) {
    case Mode::ECB:
      return encrypt ? aes.EncryptECB(in, inLen, key)
                     : aes.DecryptECB(in, inLen, key);
    case Mode::CBC:
      return encrypt ? aes.EncryptCBC(in, inLen, key, iv)
                     : aes.DecryptCBC(in, inLen, key, iv);
    case Mode::CFB:
      return encrypt ? aes.EncryptCFB(in, inLen, key, iv)
                     : aes.DecryptCFB(in, inLen, key, iv);
  }
  return nullptr;
}

Bytes runArrayForm(AES& aes, Mode mode, Direction direction, const Bytes& in,
                   const Bytes& key, const Bytes& iv) {
  const auto len = static_cast<unsigned int>(in.size());
  std::unique_ptr<unsigned char[]> out(callArrayForm(
      aes, mode, direction, in.data(), len, key.data(), iv.data()));
  return Bytes(out.get(), out.get() + len);
}

// The vector form of one mode member. ECB ignores iv.
Bytes runVectorForm(AES& aes, Mode mode, Direction direction, Bytes in,
                    Bytes key, Bytes iv) {
  const bool encrypt = direction == Direction::Encrypt;
  switch (mode) {
    case Mode::ECB:
      return encrypt ? aes.EncryptECB(std::move(in), std::move(key))
                     : aes.DecryptECB(std::move(in), std::move(key));
    case Mode::CBC:
      return encrypt
                 ? aes.EncryptCBC(std::move(in), std::move(key), std::move(iv))
                 : aes.DecryptCBC(std::move(in), std::move(key), std::move(iv));
    case Mode::CFB:
      return encrypt
                 ? aes.EncryptCFB(std::move(in), std::move(key), std::move(iv))
                 : aes.DecryptCFB(std::move(in), std::move(key), std::move(iv));
  }
  return {};
}

Bytes run(AES& aes, Form form, Mode mode, Direction direction, const Bytes& in,
          const Bytes& key, const Bytes& iv) {
  return form == Form::Array ? runArrayForm(aes, mode, direction, in, key, iv)
                             : runVectorForm(aes, mode, direction, in, key, iv);
}

// ---- Private steps, through the test seam ----

using State = unsigned char[4][4];
using StateStep = void (*)(AES&, unsigned char[4][4]);

// FIPS-197 loads a block column by column: state[r][c] = in[r + 4c].
void loadState(const Bytes& block, State state) {
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) state[r][c] = block[r + 4 * c];
}

Bytes storeState(const State state) {
  Bytes block(kBlock);
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) block[r + 4 * c] = state[r][c];
  return block;
}

Bytes applyStep(AES& aes, StateStep step, const Bytes& block) {
  State state;
  loadState(block, state);
  step(aes, state);
  return storeState(state);
}

Bytes expandKey(AES& aes, const Bytes& key) {
  Bytes schedule(AESInternal::roundKeyBytes(aes));
  AESInternal::KeyExpansion(aes, key.data(), schedule.data());
  return schedule;
}

Bytes encryptBlock(AES& aes, Bytes& schedule, const Bytes& block) {
  Bytes out(kBlock);
  AESInternal::EncryptBlock(aes, block.data(), out.data(), schedule.data());
  return out;
}

Bytes decryptBlock(AES& aes, Bytes& schedule, const Bytes& block) {
  Bytes out(kBlock);
  AESInternal::DecryptBlock(aes, block.data(), out.data(), schedule.data());
  return out;
}

Bytes xorBytes(const Bytes& a, const Bytes& b) {
  Bytes c(a.size());
  for (size_t i = 0; i < a.size(); ++i) c[i] = a[i] ^ b[i];
  return c;
}

// What a mode member computes, written out block by block from the
// definitions of NIST SP 800-38A over the portable block operations:
// ECB Cj = E(Pj); CBC Cj = E(Pj ^ Cj-1), Pj = D(Cj) ^ Cj-1; CFB
// Cj = Pj ^ E(Cj-1), Pj = Cj ^ E(Cj-1); with C0 = iv.
Bytes referenceMode(AESKeyLength keyLength, Mode mode, Direction direction,
                    const Bytes& in, const Bytes& key, const Bytes& iv) {
  AES aes(keyLength);
  Bytes schedule = expandKey(aes, key);
  Bytes chain = iv;
  Bytes out;
  for (size_t offset = 0; offset < in.size(); offset += kBlock) {
    const Bytes block = slice(in, offset, kBlock);
    Bytes result;
    if (mode == Mode::ECB) {
      result = direction == Direction::Encrypt
                   ? encryptBlock(aes, schedule, block)
                   : decryptBlock(aes, schedule, block);
    } else if (mode == Mode::CBC) {
      result = direction == Direction::Encrypt
                   ? encryptBlock(aes, schedule, xorBytes(block, chain))
                   : xorBytes(decryptBlock(aes, schedule, block), chain);
    } else {
      result = xorBytes(block, encryptBlock(aes, schedule, chain));
    }
    chain = direction == Direction::Encrypt ? result : block;
    out = concat(out, result);
  }
  return out;
}

// ---- Construction ----

TEST(AesConstruction, KeyLengthFixesWordsRoundsAndScheduleSize) {
  struct Case {
    AESKeyLength keyLength;
    unsigned int nk, nr;
    size_t scheduleBytes;
  };
  const Case cases[] = {{AESKeyLength::AES_128, 4, 10, 176},
                        {AESKeyLength::AES_192, 6, 12, 208},
                        {AESKeyLength::AES_256, 8, 14, 240}};
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.keyLength));
    AES aes(c.keyLength);
    EXPECT_EQ(AESInternal::keyWords(aes), c.nk);
    EXPECT_EQ(AESInternal::rounds(aes), c.nr);
    EXPECT_EQ(AESInternal::roundKeyBytes(aes), c.scheduleBytes);
  }
  EXPECT_EQ(AESInternal::blockBytes(), 16u);
}

TEST(AesConstruction, RejectsValueThatIsNoEnumerator) {
  for (int value : {3, 7, -1}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(AES(static_cast<AESKeyLength>(value)), std::invalid_argument);
  }
}

// ---- Known answers ----

TEST(AesKnownAnswer, Fips197CipherExamples) {
  for (const auto& example : aes_vectors::kFips197Ciphers) {
    SCOPED_TRACE(example.name);
    const Bytes key = fromHex(example.key);
    const Bytes plaintext = fromHex(example.plaintext);
    const Bytes ciphertext = fromHex(example.ciphertext);
    AES aes(example.keyLength);
    for (Form form : kForms) {
      SCOPED_TRACE(form == Form::Array ? "array form" : "vector form");
      EXPECT_EQ(toHex(run(aes, form, Mode::ECB, Direction::Encrypt, plaintext,
                          key, {})),
                example.ciphertext);
      EXPECT_EQ(toHex(run(aes, form, Mode::ECB, Direction::Decrypt, ciphertext,
                          key, {})),
                example.plaintext);
    }
    // The portable block operations, whatever kernel set the modes use.
    Bytes schedule = expandKey(aes, key);
    EXPECT_EQ(toHex(encryptBlock(aes, schedule, plaintext)),
              example.ciphertext);
    EXPECT_EQ(toHex(decryptBlock(aes, schedule, ciphertext)),
              example.plaintext);
  }
}

TEST(AesKnownAnswer, Fips197KeyExpansions) {
  constexpr unsigned char kSentinel = 0xa5;
  for (const auto& example : aes_vectors::kFips197KeyExpansions) {
    SCOPED_TRACE(example.name);
    AES aes(example.keyLength);
    const Bytes key = fromHex(example.key);
    const Bytes expected = fromHex(example.schedule);
    const size_t scheduleBytes = AESInternal::roundKeyBytes(aes);
    ASSERT_EQ(expected.size(), scheduleBytes);

    // Bytes past the schedule must stay untouched.
    Bytes schedule(scheduleBytes + kBlock, kSentinel);
    AESInternal::KeyExpansion(aes, key.data(), schedule.data());
    for (size_t word = 0; word < scheduleBytes / 4; ++word)
      EXPECT_EQ(toHex(&schedule[4 * word], 4), toHex(&expected[4 * word], 4))
          << "schedule word " << word;
    EXPECT_EQ(Bytes(schedule.begin() + scheduleBytes, schedule.end()),
              Bytes(kBlock, kSentinel));
  }
}

TEST(AesKnownAnswer, Fips197FirstRoundSteps) {
  const auto& round = aes_vectors::kFips197FirstRound;
  struct Step {
    const char* name;
    StateStep forward, inverse;
    const char* before;
    const char* after;
  };
  const Step steps[] = {
      {"SubBytes", AESInternal::SubBytes, AESInternal::InvSubBytes, round.start,
       round.afterSubBytes},
      {"ShiftRows", AESInternal::ShiftRows, AESInternal::InvShiftRows,
       round.afterSubBytes, round.afterShiftRows},
      {"MixColumns", AESInternal::MixColumns, AESInternal::InvMixColumns,
       round.afterShiftRows, round.afterMixColumns},
  };
  AES aes(AESKeyLength::AES_128);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(toHex(applyStep(aes, step.forward, fromHex(step.before))),
              step.after);
    EXPECT_EQ(toHex(applyStep(aes, step.inverse, fromHex(step.after))),
              step.before);
  }
}

TEST(AesKnownAnswer, Sp80038aExamples) {
  for (const auto& example : aes_vectors::kSp80038aExamples) {
    SCOPED_TRACE(example.name);
    const Bytes key = fromHex(example.key);
    const Bytes iv = fromHex(example.iv);
    const Bytes plaintext = fromHex(example.plaintext);
    const Bytes ciphertext = fromHex(example.ciphertext);
    AES aes(example.keyLength);
    for (Form form : kForms) {
      SCOPED_TRACE(form == Form::Array ? "array form" : "vector form");
      EXPECT_EQ(toHex(run(aes, form, example.mode, Direction::Encrypt,
                          plaintext, key, iv)),
                example.ciphertext);
      EXPECT_EQ(toHex(run(aes, form, example.mode, Direction::Decrypt,
                          ciphertext, key, iv)),
                example.plaintext);
    }
  }
}

// ---- Lengths, keys and ivs the caller passes ----

TEST(AesLengthRule, RejectsPartialBlocksInEveryMember) {
  AES aes(AESKeyLength::AES_128);
  const Bytes key(16, 0x2b), iv(16, 0x01);
  for (size_t length : {1, 8, 15, 17, 31}) {
    const Bytes in(length, 0x6b);
    for (Mode mode : kModes)
      for (Direction direction : kDirections)
        for (Form form : kForms) {
          SCOPED_TRACE(describe(mode, direction, form) + ", length " +
                       std::to_string(length));
          try {
            run(aes, form, mode, direction, in, key, iv);
            ADD_FAILURE() << "no exception";
          } catch (const std::length_error& e) {
            EXPECT_STREQ(e.what(), "Plaintext length must be divisible by 16");
          }
        }
  }
}

TEST(AesEmptyInput, ArrayFormsReturnZeroLengthAllocation) {
  AES aes(AESKeyLength::AES_256);
  const Bytes key(32, 0x60), iv(16, 0x00);
  for (Mode mode : kModes)
    for (Direction direction : kDirections) {
      SCOPED_TRACE(describe(mode, direction, Form::Array));
      unsigned char* out = callArrayForm(aes, mode, direction, nullptr, 0,
                                         key.data(), iv.data());
      EXPECT_NE(out, nullptr);
      delete[] out;
    }
}

TEST(AesEmptyInput, VectorFormsReturnEmptyVector) {
  AES aes(AESKeyLength::AES_192);
  const Bytes key(24, 0x8e), iv(16, 0x00);
  for (Mode mode : kModes)
    for (Direction direction : kDirections) {
      SCOPED_TRACE(describe(mode, direction, Form::Vector));
      EXPECT_TRUE(runVectorForm(aes, mode, direction, {}, key, iv).empty());
    }
}

TEST(AesKeyAndIv, OnlyLeadingKeyBytesCount) {
  const Bytes longKey = randomBytes(48, 1);
  const Bytes in = randomBytes(5 * kBlock, 2);
  const Bytes iv = randomBytes(kBlock, 3);
  for (AESKeyLength keyLength : kKeyLengths) {
    AES aes(keyLength);
    const Bytes key = slice(longKey, 0, keyBytes(keyLength));
    for (Mode mode : kModes)
      for (Direction direction : kDirections)
        for (Form form : kForms) {
          SCOPED_TRACE(describe(keyLength) + " " +
                       describe(mode, direction, form));
          EXPECT_EQ(toHex(run(aes, form, mode, direction, in, longKey, iv)),
                    toHex(run(aes, form, mode, direction, in, key, iv)));
        }
  }
}

TEST(AesKeyAndIv, OnlyLeadingIvBytesCount) {
  AES aes(AESKeyLength::AES_128);
  const Bytes key = randomBytes(16, 4);
  const Bytes in = randomBytes(3 * kBlock, 5);
  const Bytes longIv = randomBytes(2 * kBlock, 6);
  const Bytes iv = slice(longIv, 0, kBlock);
  for (Mode mode : kChainingModes)
    for (Direction direction : kDirections)
      for (Form form : kForms) {
        SCOPED_TRACE(describe(mode, direction, form));
        EXPECT_EQ(toHex(run(aes, form, mode, direction, in, key, longIv)),
                  toHex(run(aes, form, mode, direction, in, key, iv)));
      }
}

TEST(AesKeyAndIv, VectorFormsRejectShortKey) {
  const Bytes in(2 * kBlock, 0x11), iv(kBlock, 0x22);
  for (AESKeyLength keyLength : kKeyLengths) {
    AES aes(keyLength);
    for (size_t length : {size_t{0}, keyBytes(keyLength) - 1}) {
      const Bytes key(length, 0x33);
      for (Mode mode : kModes)
        for (Direction direction : kDirections) {
          SCOPED_TRACE(describe(keyLength) + " " +
                       describe(mode, direction, Form::Vector) + ", key of " +
                       std::to_string(length) + " bytes");
          EXPECT_THROW(runVectorForm(aes, mode, direction, in, key, iv),
                       std::invalid_argument);
        }
    }
  }
}

TEST(AesKeyAndIv, VectorFormsRejectShortIv) {
  AES aes(AESKeyLength::AES_128);
  const Bytes in(2 * kBlock, 0x11), key(16, 0x33);
  for (size_t length : {size_t{0}, kBlock - 1}) {
    const Bytes iv(length, 0x22);
    for (Mode mode : kChainingModes)
      for (Direction direction : kDirections) {
        SCOPED_TRACE(describe(mode, direction, Form::Vector) + ", iv of " +
                     std::to_string(length) + " bytes");
        EXPECT_THROW(runVectorForm(aes, mode, direction, in, key, iv),
                     std::invalid_argument);
      }
  }
}

TEST(AesKeyAndIv, RepeatedCallsGiveSameOutputAndLeaveCallerBuffers) {
  AES aes(AESKeyLength::AES_256);
  const Bytes key = randomBytes(32, 7);
  const Bytes iv = randomBytes(kBlock, 8);
  const Bytes in = randomBytes(4 * kBlock, 9);
  for (Form form : kForms)
    for (Mode mode : kModes)
      for (Direction direction : kDirections) {
        SCOPED_TRACE(describe(mode, direction, form));
        Bytes keyBuffer = key, ivBuffer = iv, inBuffer = in;
        const Bytes first =
            run(aes, form, mode, direction, inBuffer, keyBuffer, ivBuffer);
        const Bytes second =
            run(aes, form, mode, direction, inBuffer, keyBuffer, ivBuffer);
        EXPECT_EQ(toHex(first), toHex(second));
        EXPECT_EQ(keyBuffer, key);
        EXPECT_EQ(ivBuffer, iv);
        EXPECT_EQ(inBuffer, in);
      }
}

// Takes a 4 GiB input per call, so it stays out of the default run; run it
// with --gtest_also_run_disabled_tests. The length of such an input does not
// fit the array forms' unsigned int: it must be refused, not cut short.
TEST(AesLimits, DISABLED_VectorFormsRejectInputOf4GiB) {
  constexpr size_t kTooLong = size_t{1} << 32;
  AES aes(AESKeyLength::AES_128);
  const Bytes key(16, 0x2b), iv(kBlock, 0x00);
  for (Mode mode : kModes)
    for (Direction direction : kDirections) {
      SCOPED_TRACE(describe(mode, direction, Form::Vector));
      EXPECT_THROW(
          runVectorForm(aes, mode, direction, Bytes(kTooLong), key, iv),
          std::length_error);
    }
}

// ---- Properties of the modes ----

TEST(AesEcb, EqualInputBlocksGiveEqualOutputBlocks) {
  const Bytes block = randomBytes(kBlock, 10);
  const Bytes in = concat(concat(block, randomBytes(kBlock, 11)), block);
  for (AESKeyLength keyLength : kKeyLengths)
    for (Direction direction : kDirections)
      for (Form form : kForms) {
        SCOPED_TRACE(describe(keyLength) + " " +
                     describe(Mode::ECB, direction, form));
        AES aes(keyLength);
        const Bytes out = run(aes, form, Mode::ECB, direction, in,
                              randomBytes(keyBytes(keyLength), 12), {});
        EXPECT_EQ(toHex(slice(out, 0, kBlock)),
                  toHex(slice(out, 2 * kBlock, kBlock)));
        EXPECT_NE(toHex(slice(out, 0, kBlock)),
                  toHex(slice(out, kBlock, kBlock)));
      }
}

TEST(AesRoundTrip, DecryptionUndoesEncryption) {
  const size_t blockCounts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 33, 257};
  for (AESKeyLength keyLength : kKeyLengths) {
    AES aes(keyLength);
    const Bytes key = randomBytes(keyBytes(keyLength), 13);
    const Bytes iv = randomBytes(kBlock, 14);
    for (size_t blocks : blockCounts) {
      const Bytes plaintext = randomBytes(blocks * kBlock, 15);
      for (Mode mode : kModes)
        for (Form form : kForms) {
          SCOPED_TRACE(describe(keyLength) + " " +
                       describe(mode, Direction::Encrypt, form) + ", " +
                       std::to_string(blocks) + " blocks");
          const Bytes ciphertext =
              run(aes, form, mode, Direction::Encrypt, plaintext, key, iv);
          ASSERT_EQ(ciphertext.size(), plaintext.size());
          EXPECT_NE(ciphertext, plaintext);
          EXPECT_EQ(
              run(aes, form, mode, Direction::Decrypt, ciphertext, key, iv),
              plaintext);
        }
    }
  }
}

// Long inputs, where a kernel may work on several blocks at once, against
// the block-by-block definition of each mode.
TEST(AesModes, MatchBlockByBlockDefinition) {
  const size_t blockCounts[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 33};
  for (AESKeyLength keyLength : kKeyLengths) {
    AES aes(keyLength);
    const Bytes key = randomBytes(keyBytes(keyLength), 16);
    const Bytes iv = randomBytes(kBlock, 17);
    for (size_t blocks : blockCounts) {
      const Bytes in = randomBytes(blocks * kBlock, 18);
      for (Mode mode : kModes)
        for (Direction direction : kDirections) {
          SCOPED_TRACE(describe(keyLength) + " " +
                       describe(mode, direction, Form::Vector) + ", " +
                       std::to_string(blocks) + " blocks");
          EXPECT_EQ(
              toHex(runVectorForm(aes, mode, direction, in, key, iv)),
              toHex(referenceMode(keyLength, mode, direction, in, key, iv)));
        }
    }
  }
}

TEST(AesModes, OneBlockCbcWithZeroIvEqualsEcb) {
  const Bytes block = randomBytes(kBlock, 19);
  const Bytes zeroIv(kBlock, 0);
  for (AESKeyLength keyLength : kKeyLengths)
    for (Form form : kForms) {
      SCOPED_TRACE(describe(keyLength) +
                   (form == Form::Array ? " array form" : " vector form"));
      AES aes(keyLength);
      const Bytes key = randomBytes(keyBytes(keyLength), 20);
      EXPECT_EQ(
          toHex(run(aes, form, Mode::CBC, Direction::Encrypt, block, key,
                    zeroIv)),
          toHex(run(aes, form, Mode::ECB, Direction::Encrypt, block, key, {})));
    }
}

TEST(AesModes, OneBlockCfbEncryptionEqualsDecryption) {
  const Bytes block = randomBytes(kBlock, 21);
  const Bytes iv = randomBytes(kBlock, 22);
  for (AESKeyLength keyLength : kKeyLengths)
    for (Form form : kForms) {
      SCOPED_TRACE(describe(keyLength) +
                   (form == Form::Array ? " array form" : " vector form"));
      AES aes(keyLength);
      const Bytes key = randomBytes(keyBytes(keyLength), 23);
      EXPECT_EQ(
          toHex(run(aes, form, Mode::CFB, Direction::Encrypt, block, key, iv)),
          toHex(run(aes, form, Mode::CFB, Direction::Decrypt, block, key, iv)));
    }
}

// How one flipped input bit shows in each output block.
enum class Effect { Unchanged, SameBit, Scrambled };

std::string describe(Effect effect) {
  return effect == Effect::Unchanged ? "unchanged"
         : effect == Effect::SameBit ? "the same bit flipped"
                                     : "scrambled";
}

Effect effectOn(const Bytes& before, const Bytes& after, const Bytes& flip) {
  const Bytes difference = xorBytes(before, after);
  if (difference == Bytes(kBlock, 0)) return Effect::Unchanged;
  return difference == flip ? Effect::SameBit : Effect::Scrambled;
}

TEST(AesModes, FlippedBitPropagatesAsEachModeDefines) {
  // Blocks before the flipped block j never change.
  struct Case {
    Mode mode;
    Direction direction;
    Effect atBlock, nextBlock, laterBlocks;
  };
  const Case cases[] = {
      {Mode::CBC, Direction::Encrypt, Effect::Scrambled, Effect::Scrambled,
       Effect::Scrambled},
      {Mode::CBC, Direction::Decrypt, Effect::Scrambled, Effect::SameBit,
       Effect::Unchanged},
      {Mode::CFB, Direction::Encrypt, Effect::SameBit, Effect::Scrambled,
       Effect::Scrambled},
      {Mode::CFB, Direction::Decrypt, Effect::SameBit, Effect::Scrambled,
       Effect::Unchanged},
  };
  constexpr size_t kBlocks = 5;
  constexpr size_t kFlipByte = 7;
  constexpr unsigned char kFlipMask = 0x10;
  Bytes flip(kBlock, 0);
  flip[kFlipByte] = kFlipMask;

  AES aes(AESKeyLength::AES_192);
  const Bytes key = randomBytes(24, 24);
  const Bytes iv = randomBytes(kBlock, 25);
  const Bytes in = randomBytes(kBlocks * kBlock, 26);
  for (const Case& c : cases)
    for (Form form : kForms) {
      const Bytes out = run(aes, form, c.mode, c.direction, in, key, iv);
      for (size_t j = 0; j < kBlocks; ++j) {
        Bytes flipped = in;
        flipped[j * kBlock + kFlipByte] ^= kFlipMask;
        const Bytes changed =
            run(aes, form, c.mode, c.direction, flipped, key, iv);
        for (size_t i = 0; i < kBlocks; ++i) {
          const Effect expected = i < j        ? Effect::Unchanged
                                  : i == j     ? c.atBlock
                                  : i == j + 1 ? c.nextBlock
                                               : c.laterBlocks;
          const Effect actual =
              effectOn(slice(out, i * kBlock, kBlock),
                       slice(changed, i * kBlock, kBlock), flip);
          EXPECT_EQ(describe(actual), describe(expected))
              << describe(c.mode, c.direction, form)
              << ": bit flipped in block " << j << ", output block " << i;
        }
      }
    }
}

// The iv that continues a chain is the last ciphertext block so far: the
// last output block when encrypting, the last input block when decrypting.
TEST(AesModes, SplitMessageContinuesWithLastCiphertextBlockAsIv) {
  constexpr size_t kBlocks = 6;
  const Bytes in = randomBytes(kBlocks * kBlock, 27);
  const Bytes iv = randomBytes(kBlock, 28);
  for (AESKeyLength keyLength : kKeyLengths) {
    AES aes(keyLength);
    const Bytes key = randomBytes(keyBytes(keyLength), 29);
    for (Mode mode : kChainingModes)
      for (Direction direction : kDirections)
        for (Form form : kForms) {
          const Bytes whole = run(aes, form, mode, direction, in, key, iv);
          for (size_t split = 1; split < kBlocks; ++split) {
            SCOPED_TRACE(describe(keyLength) + " " +
                         describe(mode, direction, form) + ", split after " +
                         std::to_string(split) + " blocks");
            const Bytes head = slice(in, 0, split * kBlock);
            const Bytes tail =
                slice(in, split * kBlock, (kBlocks - split) * kBlock);
            const Bytes headOut =
                run(aes, form, mode, direction, head, key, iv);
            const Bytes& ciphertext =
                direction == Direction::Encrypt ? headOut : head;
            const Bytes nextIv =
                slice(ciphertext, ciphertext.size() - kBlock, kBlock);
            const Bytes tailOut =
                run(aes, form, mode, direction, tail, key, nextIv);
            EXPECT_EQ(toHex(concat(headOut, tailOut)), toHex(whole));
          }
        }
  }
}

// ---- Private steps of the cipher ----

TEST(AesSteps, XtimeMultipliesByX) {
  struct Case {
    unsigned char in, out;
  };
  const Case cases[] = {{0x57, 0xae}, {0xae, 0x47}, {0x80, 0x1b}};
  AES aes(AESKeyLength::AES_128);
  for (const Case& c : cases)
    EXPECT_EQ(AESInternal::xtime(aes, c.in), c.out)
        << "xtime(0x" << toHex(&c.in, 1) << ")";
}

TEST(AesSteps, RconGivesRoundConstantWord) {
  const unsigned char constants[] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                     0x20, 0x40, 0x80, 0x1b, 0x36};
  AES aes(AESKeyLength::AES_128);
  for (unsigned int n = 1; n <= 10; ++n) {
    Bytes word(4, 0xff);
    AESInternal::Rcon(aes, word.data(), n);
    EXPECT_EQ(toHex(word), toHex(Bytes{constants[n - 1], 0, 0, 0}))
        << "Rcon(" << n << ")";
  }
}

// factor * b in GF(2^8), as a sum of b * x^k through repeated xtime.
unsigned char multiplyByXtime(AES& aes, unsigned int factor, unsigned char b) {
  unsigned char product = 0;
  for (unsigned int bits = factor; bits != 0; bits >>= 1) {
    if (bits & 1) product ^= b;
    b = AESInternal::xtime(aes, b);
  }
  return product;
}

TEST(AesSteps, GfMulTableHoldsProductsForMatrixFactorsOnly) {
  AES aes(AESKeyLength::AES_128);
  const unsigned int factors[] = {2, 3, 9, 11, 13, 14};
  for (unsigned int row = 0; row < 15; ++row) {
    const bool used = std::find(std::begin(factors), std::end(factors), row) !=
                      std::end(factors);
    Bytes expected(256, 0);
    if (used)
      for (unsigned int b = 0; b < 256; ++b)
        expected[b] = multiplyByXtime(aes, row, static_cast<unsigned char>(b));
    EXPECT_EQ(toHex(GF_MUL_TABLE[row], 256), toHex(expected)) << "row " << row;
  }
}

TEST(AesSteps, SboxesAreMutualInverses) {
  for (unsigned int b = 0; b < 256; ++b) {
    const unsigned char s = sbox[b / 16][b % 16];
    const unsigned char inverse = inv_sbox[b / 16][b % 16];
    EXPECT_EQ(inv_sbox[s / 16][s % 16], b) << "byte " << b;
    EXPECT_EQ(sbox[inverse / 16][inverse % 16], b) << "byte " << b;
  }
}

TEST(AesSteps, InverseStepsRestoreAnyState) {
  struct Pair {
    const char* name;
    StateStep forward, inverse;
  };
  const Pair pairs[] = {
      {"SubBytes", AESInternal::SubBytes, AESInternal::InvSubBytes},
      {"ShiftRows", AESInternal::ShiftRows, AESInternal::InvShiftRows},
      {"MixColumns", AESInternal::MixColumns, AESInternal::InvMixColumns},
  };
  AES aes(AESKeyLength::AES_128);
  for (const Pair& pair : pairs)
    for (unsigned int seed = 0; seed < 64; ++seed) {
      const Bytes block = randomBytes(kBlock, 100 + seed);
      EXPECT_EQ(toHex(applyStep(aes, pair.inverse,
                                applyStep(aes, pair.forward, block))),
                toHex(block))
          << pair.name;
    }
}

TEST(AesSteps, BlockOperationsWorkInPlace) {
  for (AESKeyLength keyLength : kKeyLengths) {
    SCOPED_TRACE(describe(keyLength));
    AES aes(keyLength);
    Bytes schedule = expandKey(aes, randomBytes(keyBytes(keyLength), 30));
    for (unsigned int seed = 0; seed < 8; ++seed) {
      const Bytes block = randomBytes(kBlock, 200 + seed);
      Bytes inPlace = block;
      AESInternal::EncryptBlock(aes, inPlace.data(), inPlace.data(),
                                schedule.data());
      EXPECT_EQ(toHex(inPlace), toHex(encryptBlock(aes, schedule, block)));
      inPlace = block;
      AESInternal::DecryptBlock(aes, inPlace.data(), inPlace.data(),
                                schedule.data());
      EXPECT_EQ(toHex(inPlace), toHex(decryptBlock(aes, schedule, block)));
    }
  }
}

TEST(AesSteps, XorBlocksOutputMayBeEitherInput) {
  AES aes(AESKeyLength::AES_128);
  const Bytes a = randomBytes(37, 31);
  const Bytes b = randomBytes(37, 32);
  const Bytes expected = xorBytes(a, b);
  const auto len = static_cast<unsigned int>(a.size());

  Bytes separate(a.size(), 0);
  AESInternal::XorBlocks(aes, a.data(), b.data(), separate.data(), len);
  EXPECT_EQ(toHex(separate), toHex(expected));

  Bytes aliasA = a;
  AESInternal::XorBlocks(aes, aliasA.data(), b.data(), aliasA.data(), len);
  EXPECT_EQ(toHex(aliasA), toHex(expected)) << "c == a";

  Bytes aliasB = b;
  AESInternal::XorBlocks(aes, a.data(), aliasB.data(), aliasB.data(), len);
  EXPECT_EQ(toHex(aliasB), toHex(expected)) << "c == b";
}

// ---- Hex dumps ----

template <typename Write>
std::string capturedStdout(Write write) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  write();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(AesHexDump, WritesTwoLowercaseDigitsAndOneBlankPerByte) {
  struct Case {
    Bytes bytes;
    unsigned int n;  // bytes to dump; the vector form gets the first n
    const char* expected;
  };
  const Case cases[] = {
      {{0x00, 0x0f, 0xa0, 0xff}, 4, "00 0f a0 ff "},
      {{0x00, 0x0f, 0xa0, 0xff}, 2, "00 0f "},
      {{0x00, 0x0f, 0xa0, 0xff}, 0, ""},
  };
  AES aes(AESKeyLength::AES_128);
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    Bytes array = c.bytes;
    EXPECT_EQ(capturedStdout([&] { aes.printHexArray(array.data(), c.n); }),
              c.expected);
    const Bytes vector(c.bytes.begin(), c.bytes.begin() + c.n);
    EXPECT_EQ(capturedStdout([&] { aes.printHexVector(vector); }), c.expected);
  }
}

}  // namespace
