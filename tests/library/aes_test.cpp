// SPDX-License-Identifier: BSD-2-Clause
// Tests of the class AES: known answers from FIPS-197 and NIST SP 800-38A,
// the length rule and argument checks of every mode member, the chaining
// properties of CBC and CFB128, the FIPS-197 steps the class's private
// members forward to (aes_portable.h) and the hex dumps.
#include "aes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "aes_mode_definition.h"
#include "aes_operations.h"
#include "aes_vectors.h"
#include "bytes.h"
#include "classes/aes_internal.h"
#include "expect_bytes.h"
#include "kernels/aes/aes_portable.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::Direction;
using quarn_test::Form;
using quarn_test::formName;
using quarn_test::fromHex;
using quarn_test::kAesBlock;
using quarn_test::keyShape;
using quarn_test::KeyShape;
using quarn_test::kForms;
using quarn_test::kKeyShapes;
using quarn_test::kModeOperations;
using quarn_test::Mode;
using quarn_test::ModeOperation;
using quarn_test::modeOperation;
using quarn_test::randomBytes;
using quarn_test::run;
using quarn_test::runVectorForm;
using quarn_test::toHex;

// Builds the label that names a failing combination in traces. The overload below puts the key
// shape's name in front of this one.
std::string describe(const ModeOperation& op, Form form) {
  return std::string(op.name) + " (" + formName(form) + ")";
}

std::string describe(const KeyShape& shape, const ModeOperation& op,
                     Form form) {
  return std::string(shape.name) + " " + describe(op, form);
}

// Copies n bytes starting at offset. Nothing here checks the range, so the caller must keep offset
// + n within bytes.size(); iterators past the end would be undefined behaviour.
Bytes slice(const Bytes& bytes, size_t offset, size_t n) {
  return Bytes(bytes.begin() + offset, bytes.begin() + offset + n);
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// ---- The FIPS-197 steps ----

namespace portable = quarn::detail::aes_portable;

using State = unsigned char[4][4];
using StateStep = void (*)(unsigned char[4][4]);

// FIPS-197 loads a block column by column: state[r][c] = in[r + 4c].
void loadState(const Bytes& block, State state) {
  // The index r + 4c fills one column after another: byte 6 of the block lands in row 2, column 1,
  // since 2 + 4 * 1 = 6. The block must hold at least 16 bytes.
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) state[r][c] = block[r + 4 * c];
}

// Uses the same index formula as loadState with the two sides swapped, so loading a block and
// storing it again gives the block back.
Bytes storeState(const State state) {
  Bytes block(kAesBlock);
  for (size_t r = 0; r < 4; ++r)
    for (size_t c = 0; c < 4; ++c) block[r + 4 * c] = state[r][c];
  return block;
}

// The step changes the state in place, so the block is copied into a local state first and the
// caller's bytes stay as they were. The array starts uninitialised; loadState sets all 16 entries
// before the step reads them.
Bytes applyStep(StateStep step, const Bytes& block) {
  State state;
  loadState(block, state);
  step(state);
  return storeState(state);
}

// Expands the key with the portable code. KeyExpansion gets bare pointers, so the buffer must
// already have the full schedule size: 176 bytes for AES-128, which is 11 round keys of 16 bytes.
Bytes expandKey(const KeyShape& shape, const Bytes& key) {
  Bytes schedule(shape.scheduleBytes());
  portable::KeyExpansion(key.data(), shape.nk, schedule.data());
  return schedule;
}

// Encrypts a single block. Only pointers and the round count are passed on, so the block must hold
// 16 bytes and the schedule must come from expandKey for the same shape.
Bytes encryptBlock(const KeyShape& shape, const Bytes& schedule,
                   const Bytes& block) {
  Bytes out(kAesBlock);
  portable::EncryptBlock(block.data(), out.data(), schedule.data(),
                         shape.rounds);
  return out;
}

// Takes the same schedule as encryptBlock, as expandKey returns it; the caller prepares no
// separate decryption schedule.
Bytes decryptBlock(const KeyShape& shape, const Bytes& schedule,
                   const Bytes& block) {
  Bytes out(kAesBlock);
  portable::DecryptBlock(block.data(), out.data(), schedule.data(),
                         shape.rounds);
  return out;
}

// The result has the length of a, and b is indexed just as far, so b must not be shorter. The
// plain byte loop does not use portable::XorBlocks, which lets it supply the expected value when
// that function is tested.
Bytes xorBytes(const Bytes& a, const Bytes& b) {
  Bytes c(a.size());
  for (size_t i = 0; i < a.size(); ++i) c[i] = a[i] ^ b[i];
  return c;
}

// What a mode operation computes by its definition, over the portable
// block operations.
Bytes referenceMode(const KeyShape& shape, const ModeOperation& op,
                    const Bytes& in, const Bytes& key, const Bytes& iv) {
  const Bytes schedule = expandKey(shape, key);
  // Both lambdas capture the schedule and the shape by reference, so they may be used only while
  // this call is running. The schedule is expanded once and shared by all blocks.
  auto encrypt = [&](const unsigned char* x, unsigned char* y) {
    portable::EncryptBlock(x, y, schedule.data(), shape.rounds);
  };
  auto decrypt = [&](const unsigned char* x, unsigned char* y) {
    portable::DecryptBlock(x, y, schedule.data(), shape.rounds);
  };
  // Both block directions are handed over because the mode, not the operation's direction alone,
  // decides which is needed: CFB decryption, for one, runs the forward cipher.
  return quarn_test::modeByDefinition(op, encrypt, decrypt, iv, in);
}

// ---- Construction ----

TEST(AesConstruction, KeyLengthFixesWordsRoundsAndScheduleSize) {
  // The expected values come from the shape table. For AES-128 the standard gives 4 key words, 10
  // rounds and a schedule of 4 * 4 * (10 + 1) = 176 bytes.
  for (const KeyShape& shape : kKeyShapes) {
    SCOPED_TRACE(shape.name);
    AES aes(shape.length);
    EXPECT_EQ(AESInternal::keyWords(aes), shape.nk);
    EXPECT_EQ(AESInternal::rounds(aes), shape.rounds);
    EXPECT_EQ(AESInternal::roundKeyBytes(aes), shape.scheduleBytes());
  }
  EXPECT_EQ(AESInternal::blockBytes(), 16u);
}

TEST(AesConstruction, RejectsValueThatIsNoEnumerator) {
  // The cast gets these values past the compiler, so the constructor's own check at run time has
  // to refuse them.
  for (int value : {3, 7, -1}) {
    SCOPED_TRACE(value);
    EXPECT_THROW(AES(static_cast<AESKeyLength>(value)), std::invalid_argument);
  }
}

// ---- Known answers ----

TEST(AesKnownAnswer, Fips197CipherExamples) {
  const ModeOperation& encrypt = modeOperation(Mode::ECB, Direction::Encrypt);
  const ModeOperation& decrypt = modeOperation(Mode::ECB, Direction::Decrypt);
  for (const auto& example : aes_vectors::kFips197Ciphers) {
    SCOPED_TRACE(example.name);
    const Bytes key = fromHex(example.key);
    const Bytes plaintext = fromHex(example.plaintext);
    const Bytes ciphertext = fromHex(example.ciphertext);
    AES aes(example.keyLength);
    for (Form form : kForms) {
      SCOPED_TRACE(formName(form));
      // ECB uses no iv, so an empty one is passed. That must not be refused in either form; the iv
      // check applies to chained operations alone.
      EXPECT_EQ(toHex(run(aes, form, encrypt, plaintext, key, {})),
                example.ciphertext);
      EXPECT_EQ(toHex(run(aes, form, decrypt, ciphertext, key, {})),
                example.plaintext);
    }
    // The portable block operations, whatever kernel set the modes use.
    const KeyShape& shape = keyShape(example.keyLength);
    const Bytes schedule = expandKey(shape, key);
    EXPECT_EQ(toHex(encryptBlock(shape, schedule, plaintext)),
              example.ciphertext);
    EXPECT_EQ(toHex(decryptBlock(shape, schedule, ciphertext)),
              example.plaintext);
  }
}

TEST(AesKnownAnswer, Fips197KeyExpansions) {
  constexpr unsigned char kSentinel = 0xa5;
  for (const auto& example : aes_vectors::kFips197KeyExpansions) {
    SCOPED_TRACE(example.name);
    const KeyShape& shape = keyShape(example.keyLength);
    const Bytes key = fromHex(example.key);
    const Bytes expected = fromHex(example.schedule);
    const size_t scheduleBytes = shape.scheduleBytes();
    // This has to stop the test, not just record a failure: the loop below indexes expected by
    // schedule word and would read past its end if the sizes differed.
    ASSERT_EQ(expected.size(), scheduleBytes);

    // Bytes past the schedule must stay untouched.
    Bytes schedule(scheduleBytes + kAesBlock, kSentinel);
    portable::KeyExpansion(key.data(), shape.nk, schedule.data());
    // Comparing four bytes at a time makes a failure name the word. Later words are derived from
    // earlier ones, so the first word reported is where the expansion went wrong.
    for (size_t word = 0; word < scheduleBytes / 4; ++word)
      EXPECT_EQ(toHex(&schedule[4 * word], 4), toHex(&expected[4 * word], 4))
          << "schedule word " << word;
    EXPECT_BYTES_EQ(slice(schedule, scheduleBytes, kAesBlock),
                    Bytes(kAesBlock, kSentinel));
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
  // Each row starts from the published state that ends the row before it, not from computed
  // output. An error in SubBytes therefore does not spread into the ShiftRows or MixColumns
  // result.
  const Step steps[] = {
      {"SubBytes", portable::SubBytes, portable::InvSubBytes, round.start,
       round.afterSubBytes},
      {"ShiftRows", portable::ShiftRows, portable::InvShiftRows,
       round.afterSubBytes, round.afterShiftRows},
      {"MixColumns", portable::MixColumns, portable::InvMixColumns,
       round.afterShiftRows, round.afterMixColumns},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(toHex(applyStep(step.forward, fromHex(step.before))), step.after);
    // The inverse is run from the published result back to the published input, so it is checked
    // on its own and not merely as undoing whatever the forward step produced.
    EXPECT_EQ(toHex(applyStep(step.inverse, fromHex(step.after))), step.before);
  }
}

TEST(AesKnownAnswer, Sp80038aExamples) {
  for (const auto& example : aes_vectors::kSp80038aExamples) {
    SCOPED_TRACE(example.name);
    const Bytes key = fromHex(example.key);
    const Bytes iv = fromHex(example.iv);
    const Bytes plaintext = fromHex(example.plaintext);
    const Bytes ciphertext = fromHex(example.ciphertext);
    const ModeOperation& encrypt =
        modeOperation(example.mode, Direction::Encrypt);
    const ModeOperation& decrypt =
        modeOperation(example.mode, Direction::Decrypt);
    AES aes(example.keyLength);
    for (Form form : kForms) {
      SCOPED_TRACE(formName(form));
      EXPECT_EQ(toHex(run(aes, form, encrypt, plaintext, key, iv)),
                example.ciphertext);
      EXPECT_EQ(toHex(run(aes, form, decrypt, ciphertext, key, iv)),
                example.plaintext);
    }
  }
}

// ---- Lengths, keys and ivs the caller passes ----

TEST(AesLengthRule, RejectsPartialBlocksInEveryMember) {
  AES aes(AESKeyLength::AES_128);
  const Bytes key(16, 0x2b), iv(16, 0x01);
  // The lengths lie on both sides of one block (15 and 17) and just below two (31), with shorter
  // ones added. Zero is absent because it is a whole number of blocks and is accepted.
  for (size_t length : {1, 8, 15, 17, 31}) {
    const Bytes in(length, 0x6b);
    for (const ModeOperation& op : kModeOperations)
      for (Form form : kForms) {
        SCOPED_TRACE(describe(op, form) + ", length " + std::to_string(length));
        // A try block is used instead of EXPECT_THROW because the message text is checked as well
        // as the type. An exception of another type is not caught here and fails the test.
        try {
          run(aes, form, op, in, key, iv);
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
  for (const ModeOperation& op : kModeOperations) {
    SCOPED_TRACE(describe(op, Form::Array));
    // A null input pointer is allowed when the length is 0, while the key must still be given. The
    // result has to be a real allocation, not null, and the caller releases it with delete[].
    unsigned char* out = op.arrayForm(aes, nullptr, 0, key.data(), iv.data());
    EXPECT_NE(out, nullptr);
    delete[] out;
  }
}

TEST(AesEmptyInput, VectorFormsReturnEmptyVector) {
  AES aes(AESKeyLength::AES_192);
  const Bytes key(24, 0x8e), iv(16, 0x00);
  for (const ModeOperation& op : kModeOperations) {
    SCOPED_TRACE(describe(op, Form::Vector));
    EXPECT_TRUE(runVectorForm(aes, op, {}, key, iv).empty());
  }
}

TEST(AesKeyAndIv, OnlyLeadingKeyBytesCount) {
  // 48 bytes is longer than the longest AES key of 32, so every shape leaves surplus bytes that
  // must have no influence on the output.
  const Bytes longKey = randomBytes(48, 1);
  const Bytes in = randomBytes(5 * kAesBlock, 2);
  const Bytes iv = randomBytes(kAesBlock, 3);
  for (const KeyShape& shape : kKeyShapes) {
    AES aes(shape.length);
    const Bytes key = slice(longKey, 0, shape.keyBytes());
    for (const ModeOperation& op : kModeOperations)
      for (Form form : kForms) {
        SCOPED_TRACE(describe(shape, op, form));
        EXPECT_BYTES_EQ(run(aes, form, op, in, longKey, iv),
                        run(aes, form, op, in, key, iv));
      }
  }
}

TEST(AesKeyAndIv, OnlyLeadingIvBytesCount) {
  AES aes(AESKeyLength::AES_128);
  const Bytes key = randomBytes(16, 4);
  const Bytes in = randomBytes(3 * kAesBlock, 5);
  const Bytes longIv = randomBytes(2 * kAesBlock, 6);
  const Bytes iv = slice(longIv, 0, kAesBlock);
  for (const ModeOperation& op : kModeOperations) {
    // Operations without chaining are skipped, since they take nothing from the iv and the
    // comparison would show nothing.
    if (!op.chained()) continue;
    for (Form form : kForms) {
      SCOPED_TRACE(describe(op, form));
      EXPECT_BYTES_EQ(run(aes, form, op, in, key, longIv),
                      run(aes, form, op, in, key, iv));
    }
  }
}

TEST(AesKeyAndIv, VectorFormsRejectShortKey) {
  const Bytes in(2 * kAesBlock, 0x11), iv(kAesBlock, 0x22);
  for (const KeyShape& shape : kKeyShapes) {
    AES aes(shape.length);
    // The two ends of the refused range: no key at all and one byte too few, which is 15 bytes for
    // AES-128. The array forms are left out because a bare pointer carries no length to check.
    for (size_t length : {size_t{0}, shape.keyBytes() - 1}) {
      const Bytes key(length, 0x33);
      for (const ModeOperation& op : kModeOperations) {
        SCOPED_TRACE(describe(shape, op, Form::Vector) + ", key of " +
                     std::to_string(length) + " bytes");
        EXPECT_THROW(runVectorForm(aes, op, in, key, iv),
                     std::invalid_argument);
      }
    }
  }
}

TEST(AesKeyAndIv, VectorFormsRejectShortIv) {
  AES aes(AESKeyLength::AES_128);
  const Bytes in(2 * kAesBlock, 0x11), key(16, 0x33);
  for (size_t length : {size_t{0}, kAesBlock - 1}) {
    const Bytes iv(length, 0x22);
    for (const ModeOperation& op : kModeOperations) {
      if (!op.chained()) continue;
      SCOPED_TRACE(describe(op, Form::Vector) + ", iv of " +
                   std::to_string(length) + " bytes");
      EXPECT_THROW(runVectorForm(aes, op, in, key, iv), std::invalid_argument);
    }
  }
}

// What a caller hands an operation as its key or iv: the whole of it,
// nothing (a null pointer, an empty vector) or one byte too few (a vector;
// an array form sees only a pointer).
enum class Given { Whole, Nothing, OneByteShort };

// The switch has no default, so a value outside the three enumerators falls through to the final
// return and is shown as a question mark.
const char* givenName(Given given) {
  switch (given) {
    case Given::Whole:
      return "whole";
    case Given::Nothing:
      return "nothing";
    case Given::OneByteShort:
      return "one byte short";
  }
  return "?";
}

// One call's arguments by kind, not by content. The length is in bytes and may be a partial block;
// how many bytes a whole key has depends on the shape used with the case.
struct ArgumentCase {
  size_t length;
  Given key, iv;
};

// The first check a call fails, as "type: message", in the order every
// operation checks: the length, then the key, then the iv (CBC and CFB);
// "" when it fails none.
std::string expectedRefusal(const KeyShape& shape, const ModeOperation& op,
                            Form form, const ArgumentCase& c) {
  // A length of 0 passes this test, because 0 % 16 is 0, so an empty message still goes on to the
  // key and iv checks below.
  if (c.length % kAesBlock != 0)
    return "length_error: Plaintext length must be divisible by 16";
  // Builds the vector forms' message. For AES-192 with a key one byte short, needed is 24 and the
  // text ends in "must be at least 24 bytes, got 23"; with nothing given it ends in "got 0".
  const auto tooShort = [](const char* what, size_t needed, Given given) {
    return std::string("invalid_argument: AES: ") + what +
           " must be at least " + std::to_string(needed) + " bytes, got " +
           std::to_string(given == Given::Nothing ? 0 : needed - 1);
  };
  if (c.key != Given::Whole)
    return form == Form::Array ? "invalid_argument: AES: key must not be null"
                               : tooShort("key", shape.keyBytes(), c.key);
  // A missing iv counts only for chained operations. ECB with a whole key and no iv reaches the
  // empty string below, meaning the call must succeed.
  if (op.chained() && c.iv != Given::Whole)
    return form == Form::Array ? "invalid_argument: AES: iv must not be null"
                               : tooShort("iv", kAesBlock, c.iv);
  return "";
}

// What the call did, in the words of expectedRefusal, after checking that a
// call that succeeds returns as many bytes as it was given.
std::string refusalOf(AES& aes, const KeyShape& shape, const ModeOperation& op,
                      Form form, const ArgumentCase& c) {
  // Turns a kind into a buffer: for a whole size of 16 it gives 16, 15 or 0 bytes. The content
  // does not matter here, only the length.
  const auto bytesOf = [](Given given, size_t whole) {
    return Bytes(given == Given::Whole          ? whole
                 : given == Given::OneByteShort ? whole - 1
                                                : 0,
                 0x5c);
  };
  const Bytes in(c.length, 0x11);
  const Bytes key = bytesOf(c.key, shape.keyBytes());
  const Bytes iv = bytesOf(c.iv, kAesBlock);
  try {
    size_t outBytes = 0;
    if (form == Form::Array) {
      // The unique_ptr takes over the returned array, so it is freed when the block ends. Null is
      // passed explicitly for a missing key or iv because data() of an empty vector is not
      // guaranteed to be null.
      std::unique_ptr<unsigned char[]> out(
          op.arrayForm(aes, in.data(), static_cast<unsigned int>(c.length),
                       c.key == Given::Nothing ? nullptr : key.data(),
                       c.iv == Given::Nothing ? nullptr : iv.data()));
      // The array form returns a pointer without a size, so the requested length stands in for it.
      outBytes = c.length;
    } else {
      outBytes = runVectorForm(aes, op, in, key, iv).size();
    }
    EXPECT_EQ(outBytes, c.length);
    return "";
  } catch (const std::length_error& e) {
    // The order of the handlers matters: both specific types derive from std::exception, so the
    // general handler has to come last or it would take them first and the type in the text would
    // be lost.
    return std::string("length_error: ") + e.what();
  } catch (const std::invalid_argument& e) {
    return std::string("invalid_argument: ") + e.what();
  } catch (const std::exception& e) {
    return std::string("another exception: ") + e.what();
  }
}

// Every operation, form and key length, over every mix of a bad length, a
// missing or short key and a missing or short iv: the length is looked at
// first, then the key, then the iv, and a missing key is refused like a
// missing iv, whatever the length (0 included), never dereferenced.
TEST(AesArgumentChecks, LengthThenKeyThenIvInEveryOperationFormAndKeyLength) {
  const Given allGiven[] = {Given::Whole, Given::Nothing, Given::OneByteShort};
  for (const KeyShape& shape : kKeyShapes) {
    AES aes(shape.length);
    for (const ModeOperation& op : kModeOperations)
      for (Form form : kForms)
        for (size_t length : {0, 32, 15, 17})
          for (Given key : allGiven)
            for (Given iv : allGiven) {
              const bool pointers = form == Form::Array;
              // Leaves the array form with 4 of the 9 key and iv pairs, whole or nothing for each;
              // the vector form runs all 9.
              if (pointers &&
                  (key == Given::OneByteShort || iv == Given::OneByteShort))
                continue;
              const ArgumentCase c = {length, key, iv};
              SCOPED_TRACE(describe(shape, op, form) + ", length " +
                           std::to_string(length) + ", key " + givenName(key) +
                           ", iv " + givenName(iv));
              // Several arguments may be bad at once, and the first check decides. Length 15 with
              // no key and no iv must report the length; length 0 with the same arguments must
              // report the key.
              EXPECT_EQ(refusalOf(aes, shape, op, form, c),
                        expectedRefusal(shape, op, form, c));
            }
  }
}

TEST(AesKeyAndIv, RepeatedCallsGiveSameOutputAndLeaveCallerBuffers) {
  AES aes(AESKeyLength::AES_256);
  const Bytes key = randomBytes(32, 7);
  const Bytes iv = randomBytes(kAesBlock, 8);
  const Bytes in = randomBytes(4 * kAesBlock, 9);
  for (Form form : kForms)
    for (const ModeOperation& op : kModeOperations) {
      SCOPED_TRACE(describe(op, form));
      Bytes keyBuffer = key, ivBuffer = iv, inBuffer = in;
      // Both calls use the same object and the same buffers, so state left over from the first
      // call, or a chain written back into the iv buffer, would show up in the second result or in
      // the comparisons below.
      const Bytes first = run(aes, form, op, inBuffer, keyBuffer, ivBuffer);
      const Bytes second = run(aes, form, op, inBuffer, keyBuffer, ivBuffer);
      EXPECT_BYTES_EQ(first, second);
      EXPECT_BYTES_EQ(keyBuffer, key);
      EXPECT_BYTES_EQ(ivBuffer, iv);
      EXPECT_BYTES_EQ(inBuffer, in);
    }
}

// Takes a 4 GiB input per call, so it stays out of the default run; run it
// with --gtest_also_run_disabled_tests. The length of such an input does not
// fit the array forms' unsigned int: it must be refused, not cut short.
TEST(AesLimits, DISABLED_VectorFormsRejectInputOf4GiB) {
  // 2^32 is a multiple of 16, so the block rule does not refuse it. Cut to a 32-bit unsigned int
  // it would become 0 and pass for an empty message, which is why a length check of its own is
  // needed.
  constexpr size_t kTooLong = size_t{1} << 32;
  AES aes(AESKeyLength::AES_128);
  const Bytes key(16, 0x2b), iv(kAesBlock, 0x00);
  for (const ModeOperation& op : kModeOperations) {
    SCOPED_TRACE(describe(op, Form::Vector));
    EXPECT_THROW(runVectorForm(aes, op, Bytes(kTooLong), key, iv),
                 std::length_error);
  }
}

// ---- Properties of the modes ----

// Long inputs, where a kernel may work on several blocks at once, against
// the block-by-block definition of each mode; each direction's definition
// is the other's inverse, so this also shows that decryption undoes
// encryption.
TEST(AesModes, MatchBlockByBlockDefinition) {
  // The counts sit on and around 4, 8, 16, 32 and 256 so that both full batches and leftovers
  // occur. With 17 blocks, for example, a kernel taking 8 at a time has one block left to handle
  // by itself.
  const size_t blockCounts[] = {1, 2,  3,  4,  5,  6,  7,  8,
                                9, 15, 16, 17, 31, 33, 257};
  for (const KeyShape& shape : kKeyShapes) {
    AES aes(shape.length);
    const Bytes key = randomBytes(shape.keyBytes(), 16);
    const Bytes iv = randomBytes(kAesBlock, 17);
    for (size_t blocks : blockCounts) {
      const Bytes in = randomBytes(blocks * kAesBlock, 18);
      for (const ModeOperation& op : kModeOperations) {
        const Bytes expected = referenceMode(shape, op, in, key, iv);
        for (Form form : kForms) {
          SCOPED_TRACE(describe(shape, op, form) + ", " +
                       std::to_string(blocks) + " blocks");
          EXPECT_BYTES_EQ(run(aes, form, op, in, key, iv), expected);
        }
      }
    }
  }
}

// How one flipped input bit shows in each output block.
enum class Effect { Unchanged, SameBit, Scrambled };

// Gives the effect as words, so that a failed comparison prints readable text instead of raw enum
// values.
std::string describe(Effect effect) {
  return effect == Effect::Unchanged ? "unchanged"
         : effect == Effect::SameBit ? "the same bit flipped"
                                     : "scrambled";
}

// Classifies one output block by the XOR of its two versions. All zero means nothing changed,
// exactly the flip mask means only the flipped bit moved, and anything else counts as scrambled.
// All three arguments must be one block long.
Effect effectOn(const Bytes& before, const Bytes& after, const Bytes& flip) {
  const Bytes difference = xorBytes(before, after);
  if (difference == Bytes(kAesBlock, 0)) return Effect::Unchanged;
  return difference == flip ? Effect::SameBit : Effect::Scrambled;
}

TEST(AesModes, FlippedBitPropagatesAsEachModeDefines) {
  // Blocks before the flipped block j never change.
  struct Case {
    Mode mode;
    Direction direction;
    // The effects on output block j itself, on block j + 1, and on all blocks after that.
    Effect atBlock, nextBlock, laterBlocks;
  };
  // The rows follow from the mode equations. In CBC decryption P[i] = D(C[i]) ^ C[i-1], so a flip
  // in C[j] scrambles P[j], flips the same bit of P[j+1] and goes no further. In CFB encryption
  // C[i] = P[i] ^ E(C[i-1]), so C[j] shows the same bit, and every later block is scrambled
  // because the change passes through E.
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
  Bytes flip(kAesBlock, 0);
  flip[kFlipByte] = kFlipMask;

  AES aes(AESKeyLength::AES_192);
  const Bytes key = randomBytes(24, 24);
  const Bytes iv = randomBytes(kAesBlock, 25);
  const Bytes in = randomBytes(kBlocks * kAesBlock, 26);
  for (const Case& c : cases) {
    const ModeOperation& op = modeOperation(c.mode, c.direction);
    for (Form form : kForms) {
      const Bytes out = run(aes, form, op, in, key, iv);
      for (size_t j = 0; j < kBlocks; ++j) {
        Bytes flipped = in;
        // Only one bit differs from the original input. For j = 2 it lies in byte 2 * 16 + 7 = 39.
        flipped[j * kAesBlock + kFlipByte] ^= kFlipMask;
        const Bytes changed = run(aes, form, op, flipped, key, iv);
        for (size_t i = 0; i < kBlocks; ++i) {
          // With j = 1, output block 0 must be unchanged, block 1 is held to atBlock, block 2 to
          // nextBlock, and blocks 3 and 4 to laterBlocks.
          const Effect expected = i < j        ? Effect::Unchanged
                                  : i == j     ? c.atBlock
                                  : i == j + 1 ? c.nextBlock
                                               : c.laterBlocks;
          const Effect actual =
              effectOn(slice(out, i * kAesBlock, kAesBlock),
                       slice(changed, i * kAesBlock, kAesBlock), flip);
          EXPECT_EQ(describe(actual), describe(expected))
              << describe(op, form) << ": bit flipped in block " << j
              << ", output block " << i;
        }
      }
    }
  }
}

// The iv that continues a chain is the last ciphertext block so far: the
// last output block when encrypting, the last input block when decrypting.
TEST(AesModes, SplitMessageContinuesWithLastCiphertextBlockAsIv) {
  constexpr size_t kBlocks = 6;
  const Bytes in = randomBytes(kBlocks * kAesBlock, 27);
  const Bytes iv = randomBytes(kAesBlock, 28);
  for (const KeyShape& shape : kKeyShapes) {
    AES aes(shape.length);
    const Bytes key = randomBytes(shape.keyBytes(), 29);
    for (const ModeOperation& op : kModeOperations) {
      if (!op.chained()) continue;
      for (Form form : kForms) {
        const Bytes whole = run(aes, form, op, in, key, iv);
        // Both parts keep at least one block. A split at 0 would leave the head without a
        // ciphertext block, and the offset computed for nextIv would wrap below zero.
        for (size_t split = 1; split < kBlocks; ++split) {
          SCOPED_TRACE(describe(shape, op, form) + ", split after " +
                       std::to_string(split) + " blocks");
          const Bytes head = slice(in, 0, split * kAesBlock);
          const Bytes tail =
              slice(in, split * kAesBlock, (kBlocks - split) * kAesBlock);
          const Bytes headOut = run(aes, form, op, head, key, iv);
          // Both choices are named const vectors, so the reference binds to one of them without a
          // copy, and both outlive its use.
          const Bytes& ciphertext = op.encrypts() ? headOut : head;
          const Bytes nextIv =
              slice(ciphertext, ciphertext.size() - kAesBlock, kAesBlock);
          const Bytes tailOut = run(aes, form, op, tail, key, nextIv);
          EXPECT_BYTES_EQ(concat(headOut, tailOut), whole);
        }
      }
    }
  }
}

// ---- The steps of the cipher ----

TEST(AesSteps, XtimeMultipliesByX) {
  struct Case {
    unsigned char in, out;
  };
  // 0x57 doubles to 0xae with no carry. 0xae doubles to 0x15c, which is reduced by XOR with 0x11b
  // to 0x47. 0x80 doubles to 0x100, and only the reduction remains: 0x1b.
  const Case cases[] = {{0x57, 0xae}, {0xae, 0x47}, {0x80, 0x1b}};
  for (const Case& c : cases)
    EXPECT_EQ(portable::xtime(c.in), c.out)
        << "xtime(0x" << toHex(&c.in, 1) << ")";
}

TEST(AesSteps, RconGivesRoundConstantWord) {
  // Each constant is the previous one doubled in GF(2^8), so 0x80 is followed by 0x1b and then
  // 0x36. Rcon counts from 1, hence the index n - 1 below.
  const unsigned char constants[] = {0x01, 0x02, 0x04, 0x08, 0x10,
                                     0x20, 0x40, 0x80, 0x1b, 0x36};
  for (unsigned int n = 1; n <= 10; ++n) {
    // Filled with 0xff so that the three zero bytes must be written by Rcon itself and cannot be
    // left over from the buffer.
    Bytes word(4, 0xff);
    portable::Rcon(word.data(), n);
    // The extra parentheses keep the preprocessor from splitting the braced list into several
    // macro arguments at its commas.
    EXPECT_BYTES_EQ(word, (Bytes{constants[n - 1], 0, 0, 0}))
        << "Rcon(" << n << ")";
  }
}

// factor * b in GF(2^8), as a sum of b * x^k through repeated xtime.
unsigned char multiplyByXtime(unsigned int factor, unsigned char b) {
  unsigned char product = 0;
  // Walks the factor's bits from the lowest up while b doubles each time. For factor 11, binary
  // 1011, the product is b ^ 2b ^ 8b; the 4b term is skipped because its bit is clear.
  for (unsigned int bits = factor; bits != 0; bits >>= 1) {
    if (bits & 1) product ^= b;
    b = portable::xtime(b);
  }
  return product;
}

TEST(AesSteps, GfMulTableHoldsProductsForMatrixFactorsOnly) {
  // MixColumns multiplies by 2 and 3, InvMixColumns by 9, 11, 13 and 14. The other rows up to 14,
  // including row 1, are expected to be all zero, so the table must not be used for those factors.
  const unsigned int factors[] = {2, 3, 9, 11, 13, 14};
  for (unsigned int row = 0; row < 15; ++row) {
    const bool used = std::find(std::begin(factors), std::end(factors), row) !=
                      std::end(factors);
    Bytes expected(256, 0);
    if (used)
      for (unsigned int b = 0; b < 256; ++b)
        expected[b] = multiplyByXtime(row, static_cast<unsigned char>(b));
    EXPECT_BYTES_EQ(
        Bytes(std::begin(GF_MUL_TABLE[row]), std::end(GF_MUL_TABLE[row])),
        expected)
        << "row " << row;
  }
}

TEST(AesSteps, SboxesAreMutualInverses) {
  for (unsigned int b = 0; b < 256; ++b) {
    // The high four bits choose the row and the low four the column: byte 0x53 is looked up in row
    // 5, column 3. Checking both directions for all 256 values shows that neither table repeats an
    // entry.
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
      {"SubBytes", portable::SubBytes, portable::InvSubBytes},
      {"ShiftRows", portable::ShiftRows, portable::InvShiftRows},
      {"MixColumns", portable::MixColumns, portable::InvMixColumns},
  };
  for (const Pair& pair : pairs)
    for (unsigned int seed = 0; seed < 64; ++seed) {
      // The round trip shows only that the two steps undo each other; the published states in
      // Fips197FirstRoundSteps pin down what each one computes.
      const Bytes block = randomBytes(kAesBlock, 100 + seed);
      EXPECT_BYTES_EQ(applyStep(pair.inverse, applyStep(pair.forward, block)),
                      block)
          << pair.name;
    }
}

TEST(AesSteps, BlockOperationsWorkInPlace) {
  for (const KeyShape& shape : kKeyShapes) {
    SCOPED_TRACE(shape.name);
    const Bytes schedule = expandKey(shape, randomBytes(shape.keyBytes(), 30));
    for (unsigned int seed = 0; seed < 8; ++seed) {
      const Bytes block = randomBytes(kAesBlock, 200 + seed);
      Bytes inPlace = block;
      portable::EncryptBlock(inPlace.data(), inPlace.data(), schedule.data(),
                             shape.rounds);
      EXPECT_BYTES_EQ(inPlace, encryptBlock(shape, schedule, block));
      // The encryption has overwritten the buffer, so the original block is put back before
      // decryption is tried in place.
      inPlace = block;
      portable::DecryptBlock(inPlace.data(), inPlace.data(), schedule.data(),
                             shape.rounds);
      EXPECT_BYTES_EQ(inPlace, decryptBlock(shape, schedule, block));
    }
  }
}

TEST(AesSteps, XorBlocksOutputMayBeEitherInput) {
  // 37 bytes is two blocks of 16 and 5 more, so an implementation that works in wider units must
  // also handle the odd tail.
  const Bytes a = randomBytes(37, 31);
  const Bytes b = randomBytes(37, 32);
  const Bytes expected = xorBytes(a, b);
  const size_t len = a.size();

  Bytes separate(a.size(), 0);
  portable::XorBlocks(a.data(), b.data(), separate.data(), len);
  EXPECT_BYTES_EQ(separate, expected);

  // The output overwrites this input, so a copy is used and a stays intact for the next case.
  // Expected was computed beforehand for the same reason.
  Bytes aliasA = a;
  portable::XorBlocks(aliasA.data(), b.data(), aliasA.data(), len);
  EXPECT_BYTES_EQ(aliasA, expected) << "c == a";

  Bytes aliasB = b;
  portable::XorBlocks(a.data(), aliasB.data(), aliasB.data(), len);
  EXPECT_BYTES_EQ(aliasB, expected) << "c == b";
}

// ---- Hex dumps ----

template <typename Write>
std::string capturedStdout(Write write) {
  // Text still waiting in stdio's buffer would otherwise be written out after the redirection and
  // end up in the captured string. The second flush pushes out what write() printed before the
  // capture is read.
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
  // Every byte is followed by a blank, the last one included, and no newline is added. The counts
  // 2 and 0 show that the array form stops at n, not at the end of the data.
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
    // The vector form takes no count, so it gets a vector already cut to the first n bytes and
    // must print the same text.
    const Bytes vector(c.bytes.begin(), c.bytes.begin() + c.n);
    EXPECT_EQ(capturedStdout([&] { aes.printHexVector(vector); }), c.expected);
  }
}

}  // namespace
