// SPDX-License-Identifier: BSD-2-Clause
// The authenticated container through its public calls: the library's
// messages byte for byte the oracle's (tests/support/cobblestone_oracle.h,
// on OpenSSL) for the salt the library drew, on every length around a
// chunk's edges and with a context; the streams over many splits agreeing
// with the one-call forms; every refusal (each bit flipped, chunks swapped,
// repeated, dropped, cut, extended, another context or key) giving the
// status the oracle's outcome names; the opener releasing only whole
// authenticated chunks; the range open on every class of range, reading
// only the chunks it must; the sizes; and the argument checks in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "authenticated_streams.h"
#include "bytes.h"
#include "cobblestone_oracle.h"
#include "compressor.h"
#include "test_support.h"

namespace quarn_test {
namespace {

namespace oracle = cobblestone;

// The fixture's key_ and the oracle both work from this key, so a message sealed by one side can
// be opened by the other. kOtherKey is loaded as other_ and serves the wrong-key tests.
const Bytes kKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes kOtherKey = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kContext = {'s', 'c', 'a', 'n', '-', '0', '7', '.', 'r', 'a', 'w'};

// Plaintext lengths around a chunk's edges, and several MiB.
const uint64_t kEdgeLengths[] = {
    0,     1,     15,    16,    16383, 16384,
    16385, 32767, 32768, 32769, 49152, 3 * (uint64_t{1} << 20) + 17};

// Gives each test two loaded keys and short forms of seal and open. key_ is made from kKey, which
// is what lets a test hand the same message to the library and to the oracle. Both keys belong to
// the fixture and are freed in TearDown, so a test must not free them.
class AuthenticatedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(quarn_key_new(kKey.data(), kKey.size(), &key_), QUARN_OK);
    ASSERT_EQ(quarn_key_new(kOtherKey.data(), kOtherKey.size(), &other_),
              QUARN_OK);
  }
  void TearDown() override {
    quarn_key_free(key_);
    quarn_key_free(other_);
  }

  // Seals in one call under key_. The check is an EXPECT because gtest's ASSERT macros need a
  // function returning void; after a failed seal the caller therefore goes on with whatever output
  // there was.
  Bytes sealed(const Bytes& payload, const Bytes& context = kContext) const {
    const StreamResult r = sealAuthenticatedWhole(key_, context, payload);
    EXPECT_EQ(r.status, QUARN_OK);
    return r.output;
  }
  // Gives the status alone, for tests that do not look at the output. A null key here means key_,
  // so this helper cannot be used to test how the library treats a null key.
  int openStatus(const Bytes& message, const Bytes& context = kContext,
                 const quarn_key* key = nullptr) const {
    return openAuthenticatedWhole(key ? key : key_, context, message).status;
  }

  quarn_key* key_ = nullptr;
  quarn_key* other_ = nullptr;
};

// The length is also the random seed, so a given length yields the same bytes in every test and a
// failure can be repeated. It also means that two messages of equal length carry the same payload
// and differ through their salt.
Bytes payloadOf(uint64_t n) { return randomBytes(n, static_cast<unsigned>(n)); }

// The salt stands at the very front of a message, and it is the one part of a seal the test cannot
// predict. Reading it back lets the oracle rebuild the rest. The message must hold at least
// kSaltBytes bytes.
Bytes saltOf(const Bytes& message) {
  return Bytes(message.begin(), message.begin() + oracle::kSaltBytes);
}

// The status an open must give for the oracle's outcome.
int statusOf(oracle::Outcome outcome) {
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when the oracle gains an outcome. The return after the switch serves values that match no
  // case.
  switch (outcome) {
    case oracle::Outcome::kOpened:
      return QUARN_OK;
    case oracle::Outcome::kInvalidLength:
      return QUARN_REJECTED;
    case oracle::Outcome::kTruncated:
      return QUARN_TRUNCATED;
    case oracle::Outcome::kMismatch:
      return QUARN_AUTHENTICATION_FAILED;
    case oracle::Outcome::kExtended:
      return QUARN_EXTENDED;
  }
  return 1;
}

// ---- Interoperability ----

TEST_F(AuthenticatedTest, SealIsTheOraclesMessageForItsSalt) {
  QUARN_SKIP_WITHOUT_ORACLE();
  for (const Bytes& context : {Bytes(), kContext})
    for (uint64_t n : kEdgeLengths) {
      SCOPED_TRACE(testing::Message()
                   << n << " bytes, context " << context.size() << " bytes");
      const Bytes payload = payloadOf(n);
      const Bytes message = sealed(payload, context);
      // The size is asserted before the bytes are compared, so that a wrong length ends the test
      // here with both numbers shown. The comparison below it reports no more than true or false,
      // which keeps megabytes of data out of the log.
      ASSERT_EQ(message.size(), oracle::sealedLength(n));
      EXPECT_TRUE(message ==
                  oracle::seal(kKey, saltOf(message), context, payload));
      // The oracle also opens the library's message, so its own open is checked on the same bytes.
      // The refusal tests rely on that open for their expected outcomes.
      const oracle::Opened opened = oracle::open(kKey, context, message);
      EXPECT_EQ(opened.outcome, oracle::Outcome::kOpened);
      EXPECT_TRUE(opened.payload == payload);
    }
}

TEST_F(AuthenticatedTest, OpensTheOraclesMessages) {
  QUARN_SKIP_WITHOUT_ORACLE();
  std::mt19937 rng(33);
  for (const Bytes& context : {Bytes(), kContext})
    for (uint64_t n : kEdgeLengths) {
      SCOPED_TRACE(testing::Message()
                   << n << " bytes, context " << context.size() << " bytes");
      const Bytes payload = payloadOf(n);
      // The salt comes from the test's seeded generator here, since the oracle takes it as an
      // argument where the library draws its own. The run is therefore repeatable.
      const Bytes message = oracle::seal(
          kKey, randomBytes(oracle::kSaltBytes, rng), context, payload);
      const StreamResult whole = openAuthenticatedWhole(key_, context, message);
      EXPECT_EQ(whole.status, QUARN_OK);
      EXPECT_TRUE(whole.output == payload);
      const StreamResult streamed =
          openAuthenticatedInPieces(key_, context, message, {message.size()});
      EXPECT_EQ(streamed.status, QUARN_OK);
      EXPECT_TRUE(streamed.output == payload);
    }
}

TEST_F(AuthenticatedTest, EverySealDrawsItsOwnSalt) {
  const Bytes payload = payloadOf(100);
  std::set<Bytes> salts;
  // The payload, key and context stay the same over the 64 seals, and the set drops duplicates. A
  // count of 64 thus means no salt came up twice; a single repeat would leave 63.
  for (int i = 0; i < 64; ++i) salts.insert(saltOf(sealed(payload)));
  EXPECT_EQ(salts.size(), 64u);
}

// ---- Streams against the one-call forms ----

TEST_F(AuthenticatedTest, AnySplitSealsAndOpensAsOneCall) {
  QUARN_SKIP_WITHOUT_ORACLE();
  std::mt19937 rng(7);
  // The lengths sit just below, on and just above one chunk of 16384 bytes, with some that span
  // several. 65536 is exactly four chunks, so its message ends in an empty final chunk that the
  // streams must produce and accept as well.
  for (uint64_t n : {0, 1, 55, 16383, 16384, 16385, 40000, 65536}) {
    const Bytes payload = payloadOf(n);
    for (const std::vector<size_t>& pieces :
         authenticatedSplitsOf(payload.size(), rng)) {
      SCOPED_TRACE(testing::Message()
                   << n << " bytes in " << pieces.size() << " pieces");
      // Each split draws a new salt, so two streamed outputs cannot be compared with each other or
      // with a one-call seal. Each is compared with what the oracle makes from that output's own
      // salt.
      const StreamResult s =
          sealAuthenticatedInPieces(key_, kContext, payload, pieces);
      ASSERT_EQ(s.status, QUARN_OK);
      EXPECT_EQ(s.breach, "");
      // The salt is the seal's own; the rest follows from it.
      EXPECT_TRUE(s.output ==
                  oracle::seal(kKey, saltOf(s.output), kContext, payload));
    }
    // One sealed message serves all the opening splits. The splits are drawn for the message's
    // length, not the payload's, so pieces can also end inside the header or a tag.
    const Bytes message = sealed(payload);
    for (const std::vector<size_t>& pieces :
         authenticatedSplitsOf(message.size(), rng)) {
      SCOPED_TRACE(testing::Message()
                   << n << " bytes opened in " << pieces.size() << " pieces");
      const StreamResult o =
          openAuthenticatedInPieces(key_, kContext, message, pieces);
      EXPECT_EQ(o.status, QUARN_OK);
      EXPECT_EQ(o.breach, "");
      EXPECT_TRUE(o.output == payload);
    }
  }
}

// Only whole chunks that have authenticated come out, each as its last
// byte comes in; a bad chunk gives nothing of itself, nor anything after.
TEST_F(AuthenticatedTest, OpenerReleasesOnlyAuthenticatedChunks) {
  // Three full chunks and a final one of 100 bytes: the message is 56 + 3 * 16400 + 116 = 49372
  // bytes. Fed in pieces of 1000 it takes 50 calls, the last one holding 372 bytes.
  const Bytes payload = payloadOf(3 * kAuthChunk + 100);
  Bytes message = sealed(payload);
  const std::vector<size_t> pieces = piecesOf(
      message.size(), std::vector<size_t>(message.size() / 1000 + 1, 1000));
  std::vector<size_t> released;
  const StreamResult good =
      openAuthenticatedInPieces(key_, kContext, message, pieces, &released);
  ASSERT_EQ(good.status, QUARN_OK);
  size_t at = 0;
  for (size_t i = 0; i < released.size(); ++i) {
    const size_t end = std::min<size_t>(at + 1000, message.size());
    // Counts the sealed chunks that were complete before this call; the guard keeps the unsigned
    // subtraction from wrapping while the header is still coming in. Call 16 covers bytes 16000 to
    // 17000: 15944 / 16400 is 0 before and 16944 / 16400 is 1 after, so it must release 16384
    // bytes. The short final chunk never makes the count rise, so no update may release its 100
    // bytes.
    const size_t chunksBefore =
        at < kAuthHeader ? 0 : (at - kAuthHeader) / kAuthSealedChunk;
    const size_t chunksAfter = (end - kAuthHeader) / kAuthSealedChunk;
    EXPECT_EQ(released[i], (chunksAfter - chunksBefore) * kAuthChunk)
        << "call " << i << ", bytes " << at << " to " << end;
    at = end;
  }

  // Chunk 0 stays intact and chunk 1 is spoiled, so the stream must stop with exactly the first
  // 16384 payload bytes out, although chunks 2 and 3 are still good.
  message[kAuthHeader + kAuthSealedChunk + 5] ^= 1;  // in chunk 1
  released.clear();
  const StreamResult bad =
      openAuthenticatedInPieces(key_, kContext, message, pieces, &released);
  EXPECT_EQ(bad.status, QUARN_AUTHENTICATION_FAILED);
  EXPECT_EQ(bad.breach, "");
  EXPECT_TRUE(bad.output ==
              Bytes(payload.begin(), payload.begin() + kAuthChunk));

  // What comes out does not depend on the split: one call that holds the
  // good chunk and the bad one gives the good one.
  released.clear();
  const StreamResult once = openAuthenticatedInPieces(
      key_, kContext, message, {message.size()}, &released);
  EXPECT_EQ(once.status, QUARN_AUTHENTICATION_FAILED);
  EXPECT_EQ(once.breach, "");
  // The call fails and yet reports a released length: the good chunk 0 was written before chunk 1
  // was refused. A caller of the opener has to take the output length into account on this failure
  // as well.
  EXPECT_EQ(released, std::vector<size_t>{kAuthChunk});
  EXPECT_TRUE(once.output == bad.output);
}

// ---- Refusals ----

// Opens `message` every way (one call, in one piece, and in 999 bytes and
// the rest)
// and expects the status of the oracle's outcome.
void expectRefusal(const quarn_key* key, const Bytes& context,
                   const Bytes& message, int expected,
                   const std::string& what) {
  SCOPED_TRACE(what);
  const StreamResult whole = openAuthenticatedWhole(key, context, message);
  EXPECT_EQ(whole.status, expected);
  // The one-call open yields nothing on a refusal, even where its first chunks are good. The
  // streams below may already have released such chunks, so their output is not required to be
  // empty.
  EXPECT_TRUE(whole.output.empty());
  for (const std::vector<size_t>& pieces :
       {std::vector<size_t>{message.size()}, piecesOf(message.size(), {999})}) {
    const StreamResult streamed =
        openAuthenticatedInPieces(key, context, message, pieces);
    EXPECT_EQ(streamed.status, expected);
    EXPECT_EQ(streamed.breach, "");
  }
  if (oracle::kHaveCobblestoneOracle) {
    // The oracle is run with kKey whatever key was passed in, so callers must pass a key made from
    // kKey. The wrong-key check in AnotherContextOrKeyIsRefused goes through openStatus for that
    // reason.
    EXPECT_EQ(statusOf(oracle::open(kKey, context, message).outcome), expected);
  }
}

// The message is 56 + 100 + 16 = 172 bytes, which makes 1376 flips over the header, the encrypted
// payload and the tag. All must give the same status, so a changed salt or commitment looks no
// different to the caller from a changed chunk.
TEST_F(AuthenticatedTest, EveryBitFlipOfASmallMessageIsRefused) {
  const Bytes message = sealed(payloadOf(100));
  for (size_t bit = 0; bit < 8 * message.size(); ++bit) {
    Bytes changed = message;
    changed[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
    const StreamResult r = openAuthenticatedWhole(key_, kContext, changed);
    ASSERT_EQ(r.status, QUARN_AUTHENTICATION_FAILED) << "bit " << bit;
    ASSERT_TRUE(r.output.empty());
  }
}

TEST_F(AuthenticatedTest, SampledBitFlipsOfALargeMessageAreRefused) {
  const Bytes message = sealed(payloadOf(3 * kAuthChunk + 1000));
  std::vector<size_t> bits;
  // Every bit of the 56-byte header is tried, 448 in all, because each chunk depends on it. The
  // chunks are too large for that and are sampled below.
  for (size_t bit = 0; bit < 8 * kAuthHeader; ++bit) bits.push_back(bit);
  for (size_t k = 0; k < 4; ++k) {
    const size_t start = kAuthHeader + k * kAuthSealedChunk;
    const size_t end = std::min(start + kAuthSealedChunk, message.size());
    // These are the places where an offset mistake would show: the chunk's first two bytes, the
    // last byte before the 16-byte tag, the tag's first byte and its last. For chunk 3, end is the
    // message's end, 50272, since that chunk is only 1016 bytes long.
    for (size_t byte : {start, start + 1, end - 17, end - 16, end - 1})
      for (size_t b = 0; b < 8; ++b) bits.push_back(8 * byte + b);
  }
  // The fixed seed repeats the same 300 positions on each run with the same standard library. A
  // position already in the list is just tried again.
  std::mt19937 rng(5);
  for (int i = 0; i < 300; ++i)
    bits.push_back(
        std::uniform_int_distribution<size_t>(0, 8 * message.size() - 1)(rng));
  for (size_t bit : bits) {
    Bytes changed = message;
    changed[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
    ASSERT_EQ(openStatus(changed), QUARN_AUTHENTICATION_FAILED)
        << "bit " << bit;
  }
  // Through the opener too, on a few.
  for (size_t bit : {size_t{0}, 8 * kAuthHeader - 1, 8 * message.size() - 1,
                     8 * (kAuthHeader + kAuthSealedChunk) + 3})
    expectRefusal(
        key_, kContext,
        [&] {
          Bytes changed = message;
          changed[bit / 8] ^= static_cast<unsigned char>(1 << (bit % 8));
          return changed;
        }(),
        QUARN_AUTHENTICATION_FAILED, "bit " + std::to_string(bit));
}

// The sealed chunk k of a message.
Bytes chunkOf(const Bytes& message, size_t k) {
  const auto start = message.begin() + kAuthHeader + k * kAuthSealedChunk;
  return Bytes(start, std::min(start + kAuthSealedChunk, message.end()));
}

// The message with its chunks in the given order (indices into `message`).
Bytes withChunks(const Bytes& message, const std::vector<size_t>& order) {
  // The header is copied unchanged, so the commitment still holds and a refusal can come only from
  // the order or number of the chunks. An index may appear twice or be left out.
  Bytes out(message.begin(), message.begin() + kAuthHeader);
  for (size_t k : order) {
    const Bytes chunk = chunkOf(message, k);
    out.insert(out.end(), chunk.begin(), chunk.end());
  }
  return out;
}

TEST_F(AuthenticatedTest, ChunksSwappedRepeatedOrDroppedAreRefused) {
  // Three full chunks and a final one of 1000 bytes.
  const Bytes message = sealed(payloadOf(3 * kAuthChunk + 1000));
  // Each chunk is authentic by itself, so these cases show that its place in the message counts
  // too. Moving the final chunk forward keeps the total length; the slot of chunk 2 then holds its
  // 1016 bytes followed by the first 15384 bytes of the real chunk 2. Repeated chunks make the
  // message longer but are not reported as extended, because a chunk in the wrong place spoils it
  // first.
  const struct {
    std::vector<size_t> order;
    const char* what;
  } cases[] = {
      {{1, 0, 2, 3}, "first two swapped"},
      {{0, 2, 1, 3}, "middle two swapped"},
      {{0, 0, 2, 3}, "first repeated over the second"},
      {{0, 1, 1, 2, 3}, "second repeated"},
      {{0, 2, 3}, "second dropped"},
      {{0, 1, 3}, "third dropped"},
      {{0, 1, 2, 2, 3}, "third repeated"},
      {{0, 1, 3, 2}, "final chunk moved forward"},
  };
  for (const auto& c : cases)
    expectRefusal(key_, kContext, withChunks(message, c.order),
                  QUARN_AUTHENTICATION_FAILED, c.what);
}

TEST_F(AuthenticatedTest, EveryCutIsRefused) {
  const Bytes message = sealed(payloadOf(3 * kAuthChunk + 1000));
  for (size_t k = 0; k <= 3; ++k) {
    // The expected status follows from what is left after the last whole chunk. With nothing left,
    // as at 56 or 16456 bytes, the final chunk is missing and the message is truncated.
    const size_t boundary = kAuthHeader + k * kAuthSealedChunk;
    expectRefusal(key_, kContext,
                  Bytes(message.begin(), message.begin() + boundary),
                  QUARN_TRUNCATED, "cut before chunk " + std::to_string(k));
    // One to 15 leftover bytes cannot hold even a 16-byte tag, so the length alone is enough to
    // refuse the message, without any work with the key.
    for (size_t into : {1, 15})
      expectRefusal(key_, kContext,
                    Bytes(message.begin(), message.begin() + boundary + into),
                    QUARN_REJECTED,
                    "cut " + std::to_string(into) + " bytes into chunk " +
                        std::to_string(k));
    // From 16 leftover bytes on, the length is one that a real message could have, so the refusal
    // has to come from the tag. The bound in the loop leaves out cuts past the end: in chunk 3,
    // which has 1016 bytes, 5000 and 16399 are skipped.
    for (size_t into :
         {size_t{16}, size_t{17}, size_t{5000}, kAuthSealedChunk - 1})
      if (boundary + into < message.size())
        expectRefusal(key_, kContext,
                      Bytes(message.begin(), message.begin() + boundary + into),
                      QUARN_AUTHENTICATION_FAILED,
                      "cut " + std::to_string(into) + " bytes into chunk " +
                          std::to_string(k));
  }
  // These are shorter than the 56-byte header, so they are refused by length and not as truncated;
  // 56 bytes is the first length that counts as truncated.
  for (size_t n : {0, 1, 55})
    expectRefusal(key_, kContext, Bytes(message.begin(), message.begin() + n),
                  QUARN_REJECTED, "cut to " + std::to_string(n) + " bytes");
  // The final chunk's last byte, and its whole tag.
  expectRefusal(key_, kContext, Bytes(message.begin(), message.end() - 1),
                QUARN_AUTHENTICATION_FAILED, "final chunk a byte short");
  // A message whose final chunk is empty, cut by that chunk.
  const Bytes whole = sealed(payloadOf(2 * kAuthChunk));
  // A payload of exactly two chunks still gets a final chunk, empty but for its 16-byte tag: 56 +
  // 2 * 16400 + 16 = 32872 bytes. Without it, this message and one cut at a chunk's end would have
  // the same shape.
  expectRefusal(key_, kContext, Bytes(whole.begin(), whole.end() - 16),
                QUARN_TRUNCATED, "empty final chunk dropped");
}

// Bytes after a whole message: a sealed chunk's worth tells it as extended
// (the length's final chunk is then the message's own); any other length
// is refused by the length or the chunk it spoils.
TEST_F(AuthenticatedTest, ExtensionIsRefused) {
  const Bytes other = sealed(payloadOf(kAuthChunk + 1));
  // The three payloads end in a part chunk of 1000 bytes, in an empty final chunk, and in two full
  // chunks followed by a part one, so the tails land at different places in the last chunk.
  for (uint64_t n : {uint64_t{1000}, 2 * uint64_t{kAuthChunk},
                     2 * uint64_t{kAuthChunk} + 1000}) {
    const Bytes message = sealed(payloadOf(n));
    const struct {
      Bytes tail;
      int status;  // 1: the oracle's word only
      const char* what;
    } cases[] = {
        {chunkOf(other, 0), QUARN_EXTENDED, "another message's full chunk"},
        {Bytes(kAuthSealedChunk, 0), QUARN_EXTENDED, "a chunk of zeros"},
        {chunkOf(message, 0), 1, "its own first chunk"},
        {chunkOf(other, 1), 1, "another message's final chunk"},
        {Bytes(1, 0), 1, "one byte"},
        {Bytes(2 * kAuthSealedChunk, 7), QUARN_EXTENDED, "two chunks"},
    };
    for (const auto& c : cases) {
      Bytes extended = message;
      extended.insert(extended.end(), c.tail.begin(), c.tail.end());
      // Without an oracle the expected status is taken from the library's own one-call open. The
      // test then shows that the streams agree with that call and that the message is not
      // accepted, but not that the status is the right one.
      const int expected =
          c.status != 1 ? c.status
          : oracle::kHaveCobblestoneOracle
              ? statusOf(oracle::open(kKey, kContext, extended).outcome)
              : openStatus(extended);
      EXPECT_NE(expected, QUARN_OK);
      expectRefusal(key_, kContext, extended, expected,
                    std::to_string(n) + " bytes, then " + c.what);
    }
  }
}

TEST_F(AuthenticatedTest, AnotherContextOrKeyIsRefused) {
  // The empty payload is included because the context and key must be checked even when there is
  // no data to protect.
  for (uint64_t n : {0, 100, 40000}) {
    const Bytes message = sealed(payloadOf(n));
    const std::string text(kContext.begin(), kContext.end());
    const auto bytesOf = [](const std::string& t) {
      return Bytes(t.begin(), t.end());
    };
    // Near misses of the 11-byte context: none at all, one letter in another case, a trailing zero
    // byte, and the first or last byte missing. The zero byte would go unnoticed if the context
    // were handled as a C string and not by its length.
    for (const Bytes& context :
         {Bytes(), bytesOf("scan-07.raW"), bytesOf(text + '\0'),
          bytesOf(text.substr(1)), bytesOf(text.substr(0, text.size() - 1))})
      expectRefusal(key_, context, message, QUARN_AUTHENTICATION_FAILED,
                    "context of " + std::to_string(context.size()) + " bytes");
    EXPECT_EQ(openStatus(message, kContext, other_),
              QUARN_AUTHENTICATION_FAILED);
    // The control: the same message opens with the right context and key, so the refusals above
    // are not due to a bad message.
    EXPECT_EQ(openStatus(message, kContext), QUARN_OK);
  }
}

// ---- The range open ----

// A message in memory, read through the callback, which records each read.
struct RecordedSource {
  // Keeps a pointer and no copy, so the message must outlive the source.
  explicit RecordedSource(const Bytes* m) : message(m) {}

  const Bytes* message;
  std::vector<std::pair<uint64_t, uint64_t>> reads;
  bool fail = false;

  // A static function, so that it can be passed as a plain callback with the object as its source
  // argument. Each request is recorded before the checks, so refused reads are in the list too.
  // The length is compared with size - offset once offset is known to be in range; offset + len
  // could wrap for large values. A nonzero return tells the library that the read failed.
  static int readAt(void* source, uint64_t offset, Byte* out, uint64_t len) {
    auto* self = static_cast<RecordedSource*>(source);
    self->reads.emplace_back(offset, len);
    if (self->fail || offset > self->message->size() ||
        len > self->message->size() - offset)
      return 1;
    std::copy_n(self->message->begin() + offset, len, out);
    return 0;
  }
  // The chunks whose bytes were read, and whether the commitment was.
  std::set<uint64_t> chunksRead() const {
    // Goes byte by byte, so one read that spans the header and several chunks is credited to every
    // chunk it touches. Byte 16455 belongs to chunk 0 and byte 16456 to chunk 1. A read of length
    // 0 adds nothing.
    std::set<uint64_t> chunks;
    for (const auto& [offset, len] : reads)
      for (uint64_t at = offset; at < offset + len; ++at)
        if (at >= kAuthHeader)
          chunks.insert((at - kAuthHeader) / kAuthSealedChunk);
    return chunks;
  }
  bool commitmentRead() const {
    for (const auto& [offset, len] : reads)
      if (offset < kAuthHeader) return true;
    return false;
  }
};

struct RangeResult {
  int status;
  Bytes output;
};

RangeResult openRange(const quarn_key* key, RecordedSource& source,
                      uint64_t containerLength, uint64_t offset, uint64_t len) {
  // The buffer is capped at 1 MiB, so a test can ask for a huge length without allocating it. A
  // range that really yields more than that would not fit.
  Bytes out(len < (1u << 20) ? len : (1u << 20));
  // A nonzero start value shows up a length that was not written: an empty range would then come
  // back as 24301 bytes. The output counts only on success, so it is emptied for any other status.
  uint64_t n = 0x5eed;
  const int status = quarn_open_authenticated_range(
      key, kContext.data(), kContext.size(), &RecordedSource::readAt, &source,
      containerLength, offset, len, out.data(), out.size(), &n);
  out.resize(status == QUARN_OK ? n : 0);
  return {status, out};
}

TEST_F(AuthenticatedTest, RangeOpenOnEveryClassOfRange) {
  const uint64_t n = 3 * kAuthChunk + 5000;
  const Bytes payload = payloadOf(n);
  const Bytes message = sealed(payload);
  const uint64_t finalChunk = 3;
  // The chunk sets are compared exactly, so one read too many fails as surely as one too few. For
  // example, 32768 bytes from offset 1000 end at 33768, inside chunk 2, and need chunks 0, 1 and
  // 2. A range that goes past the end, or starts there, also needs the final chunk, since the
  // payload's end has to be authenticated before the range is cut to it.
  const struct {
    uint64_t offset, len;
    std::set<uint64_t> chunks;
    const char* what;
  } cases[] = {
      {0, 0, {}, "empty, at the start"},
      {0, 1, {0}, "the first byte"},
      {100, 200, {0}, "inside the first chunk"},
      {kAuthChunk, kAuthChunk, {1}, "exactly the second chunk"},
      {kAuthChunk - 1, 2, {0, 1}, "across the first chunk's end"},
      {1000, 2 * kAuthChunk, {0, 1, 2}, "across three chunks"},
      {3 * kAuthChunk - 1, 1, {2}, "the last byte of the last full chunk"},
      {3 * kAuthChunk, 10, {3}, "inside the final chunk"},
      {n - 1, 1, {3}, "the last byte"},
      {2 * kAuthChunk, n - 2 * kAuthChunk, {2, 3}, "touching the end"},
      {0, n, {0, 1, 2, 3}, "the whole payload"},
      {kAuthChunk, 1u << 20, {1, 2, 3}, "past the end: cut to it"},
      {n, 10, {finalChunk}, "at the end: nothing, once the end is known"},
      {uint64_t{1} << 40, 10, {finalChunk}, "far past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedSource source(&message);
    const RangeResult r =
        openRange(key_, source, message.size(), c.offset, c.len);
    ASSERT_EQ(r.status, QUARN_OK);
    // The expected bytes are the range clipped to the payload. With an offset of 2^40 both ends
    // become n and the output is empty.
    const uint64_t from = std::min(c.offset, n);
    const uint64_t to = std::min(c.offset + c.len, n);
    EXPECT_TRUE(r.output ==
                Bytes(payload.begin() + from, payload.begin() + to));
    EXPECT_EQ(source.chunksRead(), c.chunks);
    // Holds for the empty range too: it reads no chunk, but the key and context are still checked.
    EXPECT_TRUE(source.commitmentRead());
  }
}

TEST_F(AuthenticatedTest, RangeOpenAuthenticatesWhatItReads) {
  const uint64_t n = 3 * kAuthChunk + 5000;
  const Bytes payload = payloadOf(n);
  const Bytes good = sealed(payload);
  const auto changedAt = [&](size_t at) {
    Bytes m = good;
    m[at] ^= 0x80;
    return m;
  };
  // Each copy is damaged in a single byte: inside chunk 2, in the final chunk's tag, and inside
  // the header's commitment.
  const Bytes badChunk2 = changedAt(kAuthHeader + 2 * kAuthSealedChunk + 9);
  const Bytes badFinal = changedAt(good.size() - 1);
  const Bytes badCommitment = changedAt(30);
  // Damage outside the range goes unseen, since those chunks are not read. The range from 0 to 3 *
  // 16384 stops right before the final chunk and succeeds, while one that runs past the end must
  // read that chunk and fails. A bad commitment fails every range.
  const struct {
    const Bytes* message;
    uint64_t offset, len;
    int status;
    const char* what;
  } cases[] = {
      {&badChunk2, 0, 100, QUARN_OK, "a bad chunk not read"},
      {&badChunk2, 2 * kAuthChunk + 10, 1, QUARN_AUTHENTICATION_FAILED,
       "a bad chunk read"},
      {&badFinal, 0, 3 * kAuthChunk, QUARN_OK, "a bad final chunk not read"},
      {&badFinal, kAuthChunk, n, QUARN_AUTHENTICATION_FAILED,
       "past the end, with a bad final chunk"},
      {&badCommitment, 0, 1, QUARN_AUTHENTICATION_FAILED, "a bad commitment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedSource source(c.message);
    EXPECT_EQ(
        openRange(key_, source, c.message->size(), c.offset, c.len).status,
        c.status);
  }
  // One source serves all the checks below. Its fail flag is set for a single call, to show that a
  // callback error is reported as such and not as an authentication failure, and is then cleared.
  RecordedSource source(&good);
  EXPECT_EQ(openRange(other_, source, good.size(), 0, 10).status,
            QUARN_AUTHENTICATION_FAILED);
  source.fail = true;
  EXPECT_EQ(openRange(key_, source, good.size(), 0, 10).status,
            QUARN_READ_FAILED);
  source.fail = false;
  // The length given decides what the message is taken to be.
  EXPECT_EQ(
      openRange(key_, source, kAuthHeader + kAuthSealedChunk, 0, 10).status,
      QUARN_TRUNCATED);
  EXPECT_EQ(openRange(key_, source, 55, 0, 10).status, QUARN_REJECTED);
  // A length that cuts the final chunk short: its tag is elsewhere.
  EXPECT_EQ(openRange(key_, source, good.size() - 1, n - 5, 5).status,
            QUARN_AUTHENTICATION_FAILED);
}

// ---- Sizes ----

TEST(AuthenticatedSizes, SealedSizeAndOpenedCapacity) {
  for (uint64_t n : kEdgeLengths) {
    const uint64_t sealed = quarn_authenticated_sealed_size(n);
    EXPECT_EQ(sealed, oracle::sealedLength(n)) << n;
    // The two size functions must undo each other. A payload of 16385 bytes seals to 56 + 16400 +
    // 17 = 16473, and that length gives 16385 back.
    EXPECT_EQ(quarn_authenticated_opened_capacity(sealed), n) << n;
  }
  const uint64_t most = QUARN_AUTHENTICATED_MAX_PAYLOAD;
  EXPECT_EQ(quarn_authenticated_sealed_size(most), oracle::sealedLength(most));
  EXPECT_EQ(quarn_authenticated_opened_capacity(oracle::sealedLength(most)),
            most);
  // Zero is the answer for a payload over the limit. It cannot be mistaken for a real size, since
  // even an empty payload seals to 72 bytes. UINT64_MAX would wrap if the overhead were added
  // before the check.
  EXPECT_EQ(quarn_authenticated_sealed_size(most + 1), 0u);
  EXPECT_EQ(quarn_authenticated_sealed_size(UINT64_MAX), 0u);
  // Lengths no message can have: below the header, 0 to 15 bytes after the last whole chunk, or
  // over the maximum. They give 0, and so does 72, the valid message with an empty payload, so a
  // capacity of 0 does not tell whether the length is valid.
  for (uint64_t len : {uint64_t{0}, uint64_t{55}, uint64_t{56}, uint64_t{57},
                       uint64_t{71}, uint64_t{56 + 16400}, uint64_t{56 + 16415},
                       oracle::sealedLength(most) + 16400, UINT64_MAX})
    EXPECT_EQ(quarn_authenticated_opened_capacity(len), 0u) << len;
  EXPECT_EQ(quarn_authenticated_opened_capacity(72), 0u);
  EXPECT_EQ(quarn_authenticated_opened_capacity(73), 1u);
  EXPECT_EQ(quarn_authenticated_opened_capacity(56 + 16400 + 16), 16384u);
}

// ---- Argument checks, in their order ----

TEST_F(AuthenticatedTest, SealChecksInOrder) {
  const Bytes payload = payloadOf(10);
  Bytes out(200);
  uint64_t n = 0;
  const Byte* p = payload.data();
  // Most rows break one rule, and some break two to fix which is reported first. The size for 10
  // bytes is 56 + 10 + 16 = 82, hence the capacities 81 and 82. A null out is an error when a
  // capacity is given but a size query when the capacity is 0. The row that is too large claims
  // far more than the 10 bytes p points at, so it must be refused before any input is read.
  const struct {
    const quarn_key* key;
    const Byte* context;
    uint64_t contextLen;
    const Byte* in;
    uint64_t len;
    Byte* out;
    uint64_t capacity;
    int status;
    const char* what;
  } cases[] = {
      {nullptr, nullptr, 0, p, 10, out.data(), 200, QUARN_NULL_POINTER, "key"},
      {key_, nullptr, 1, p, 10, out.data(), 200, QUARN_NULL_POINTER, "context"},
      {key_, nullptr, 0, nullptr, 10, out.data(), 200, QUARN_NULL_POINTER,
       "payload"},
      {key_, nullptr, 0, p, 10, nullptr, 200, QUARN_NULL_POINTER, "out"},
      {key_, nullptr, 0, nullptr, QUARN_AUTHENTICATED_MAX_PAYLOAD + 1, nullptr,
       0, QUARN_NULL_POINTER, "null before too large"},
      {key_, nullptr, 0, p, QUARN_AUTHENTICATED_MAX_PAYLOAD + 1, out.data(), 0,
       QUARN_TOO_LARGE, "too large before too small"},
      {key_, nullptr, 0, p, 10, out.data(), 81, QUARN_BUFFER_TOO_SMALL,
       "a byte short"},
      {key_, nullptr, 0, p, 10, nullptr, 0, QUARN_BUFFER_TOO_SMALL,
       "size query"},
      {key_, nullptr, 0, p, 10, out.data(), 82, QUARN_OK, "exact"},
      {key_, nullptr, 0, nullptr, 0, out.data(), 200, QUARN_OK, "empty"},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a length written by an earlier row cannot pass for this one's. A
    // buffer that is too small reports the size needed, while null pointers and oversized payloads
    // leave the variable alone.
    n = 0x5eed;
    EXPECT_EQ(quarn_seal_authenticated(c.key, c.context, c.contextLen, c.in,
                                       c.len, c.out, c.capacity, &n),
              c.status)
        << c.what;
    if (c.status == QUARN_BUFFER_TOO_SMALL) {
      EXPECT_EQ(n, 82u) << c.what;
    }
    if (c.status == QUARN_NULL_POINTER || c.status == QUARN_TOO_LARGE) {
      EXPECT_EQ(n, 0x5eedu) << c.what;
    }
  }
  // The pointer for the written length is optional.
  EXPECT_EQ(quarn_seal_authenticated(key_, nullptr, 0, p, 10, out.data(), 200,
                                     nullptr),
            QUARN_OK);
}

TEST_F(AuthenticatedTest, OpenChecksInOrder) {
  const Bytes message = sealed(payloadOf(10));
  Bytes bad = message;
  bad.back() ^= 1;
  Bytes out(100, 0xa5);
  const Byte* m = message.data();
  const Byte* c = kContext.data();
  const uint64_t cl = kContext.size();
  // The message is 82 bytes and opens to 10. The lengths 57 and 56 come with no buffer at all,
  // which shows that the length is judged before the capacity. The damaged message with a capacity
  // of 9 reports the buffer, and its bad tag shows up only once the buffer is large enough.
  const struct {
    const quarn_key* key;
    const Byte* in;
    uint64_t len;
    Byte* out;
    uint64_t capacity;
    int status;
    const char* what;
  } cases[] = {
      {nullptr, m, message.size(), out.data(), 100, QUARN_NULL_POINTER, "key"},
      {key_, nullptr, message.size(), out.data(), 100, QUARN_NULL_POINTER,
       "message"},
      {key_, m, message.size(), nullptr, 100, QUARN_NULL_POINTER, "out"},
      {key_, m, 57, nullptr, 0, QUARN_REJECTED, "length before capacity"},
      {key_, m, 56, nullptr, 0, QUARN_TRUNCATED, "truncated before capacity"},
      {key_, bad.data(), bad.size(), out.data(), 9, QUARN_BUFFER_TOO_SMALL,
       "capacity before the key's work"},
      {key_, bad.data(), bad.size(), out.data(), 10,
       QUARN_AUTHENTICATION_FAILED, "a bad tag"},
      {key_, m, message.size(), out.data(), 10, QUARN_OK, "exact"},
  };
  for (const auto& k : cases) {
    uint64_t n = 0x5eed;
    // Filled anew for each row, because the check below looks for bytes written beyond the
    // payload's 10. The first 10 are left out of it: a failed open may have changed them.
    std::fill(out.begin(), out.end(), 0xa5);
    EXPECT_EQ(quarn_open_authenticated(k.key, c, cl, k.in, k.len, k.out,
                                       k.capacity, &n),
              k.status)
        << k.what;
    if (k.status == QUARN_BUFFER_TOO_SMALL) {
      EXPECT_EQ(n, 10u) << k.what;
    }
    if (k.status != QUARN_OK && k.status != QUARN_BUFFER_TOO_SMALL) {
      EXPECT_EQ(n, 0x5eedu) << k.what;
      EXPECT_TRUE(std::all_of(out.begin() + 10, out.end(), [](Byte b) {
        return b == 0xa5;
      })) << k.what;
    }
  }
}

TEST_F(AuthenticatedTest, InputAndOutputMayOverlap) {
  const Bytes payload = payloadOf(40000);
  const uint64_t len = quarn_authenticated_sealed_size(payload.size());
  // The arena leaves 200 bytes before the input and enough after it for output moved by up to 100.
  // Even with shift 0 the regions do not line up, as the header pushes the first encrypted byte 56
  // bytes past its plaintext; a seal that simply wrote forward would overwrite input it had not
  // yet read.
  for (ptrdiff_t shift : {-100, 0, 7, 100}) {
    SCOPED_TRACE(shift);
    Bytes arena(len + 400, 0);
    Byte* in = arena.data() + 200;
    std::copy(payload.begin(), payload.end(), in);
    uint64_t n = 0;
    ASSERT_EQ(quarn_seal_authenticated(key_, nullptr, 0, in, payload.size(),
                                       in + shift, len, &n),
              QUARN_OK);
    // A copy is taken so that the sealed bytes can be checked by a separate open. The open that
    // follows writes back to the original place, over the message it is reading.
    const Bytes message(in + shift, in + shift + n);
    ASSERT_EQ(openAuthenticatedWhole(key_, Bytes(), message).output, payload);
    ASSERT_EQ(quarn_open_authenticated(key_, nullptr, 0, in + shift, n, in,
                                       payload.size(), &n),
              QUARN_OK);
    EXPECT_TRUE(Bytes(in, in + n) == payload);
  }
}

TEST_F(AuthenticatedTest, StreamsKeepTheirFailureAndFinish) {
  quarn_authenticated_sealer* s = nullptr;
  ASSERT_EQ(quarn_authenticated_sealer_new(nullptr, nullptr, 0, &s),
            QUARN_NULL_POINTER);
  ASSERT_EQ(quarn_authenticated_sealer_new(key_, nullptr, 1, &s),
            QUARN_NULL_POINTER);
  ASSERT_EQ(quarn_authenticated_sealer_new(key_, nullptr, 0, &s), QUARN_OK);
  Bytes out(QUARN_AUTHENTICATED_SEALER_FINISH_MAX);
  uint64_t n = 0;
  // A finish refused for lack of room gives the size needed, 56 + 16 = 72 for an empty payload,
  // and does not end the stream: the same call with a larger buffer succeeds. After that both
  // update and finish report that the stream is finished.
  EXPECT_EQ(quarn_authenticated_sealer_finish(s, out.data(), 10, &n),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 72u);
  EXPECT_EQ(quarn_authenticated_sealer_finish(s, out.data(), out.size(), &n),
            QUARN_OK);
  EXPECT_EQ(n, 72u);
  EXPECT_EQ(quarn_authenticated_sealer_update(s, nullptr, 0, out.data(),
                                              out.size(), &n),
            QUARN_FINISHED);
  EXPECT_EQ(quarn_authenticated_sealer_finish(s, out.data(), out.size(), &n),
            QUARN_FINISHED);
  // Copied out because the openers below write into the same buffer.
  const Bytes message(out.begin(), out.begin() + 72);
  quarn_authenticated_sealer_free(s);

  quarn_authenticated_opener* o = nullptr;
  ASSERT_EQ(quarn_authenticated_opener_new(key_, nullptr, 0, nullptr),
            QUARN_NULL_POINTER);
  // The message was sealed with an empty context, so opening it with kContext must fail at the
  // commitment, before any chunk has arrived.
  ASSERT_EQ(quarn_authenticated_opener_new(key_, kContext.data(),
                                           kContext.size(), &o),
            QUARN_OK);
  // The commitment is checked once its 56 bytes are in; the failure stays.
  EXPECT_EQ(quarn_authenticated_opener_update(o, message.data(), 55, out.data(),
                                              out.size(), &n),
            QUARN_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(quarn_authenticated_opener_update(o, message.data() + 55, 1,
                                              out.data(), out.size(), &n),
            QUARN_AUTHENTICATION_FAILED);
  // The bytes fed here are the message's genuine final chunk, and the failure is still repeated.
  // An opener that has failed cannot be brought back by good input or by finish.
  EXPECT_EQ(quarn_authenticated_opener_update(o, message.data() + 56, 16,
                                              out.data(), out.size(), &n),
            QUARN_AUTHENTICATION_FAILED);
  EXPECT_EQ(quarn_authenticated_opener_finish(o, out.data(), out.size(), &n),
            QUARN_AUTHENTICATION_FAILED);
  quarn_authenticated_opener_free(o);

  // The same message with its own empty context, as a control. It succeeds with 0 bytes out, and a
  // second finish is reported as such, as with the sealer.
  ASSERT_EQ(quarn_authenticated_opener_new(key_, nullptr, 0, &o), QUARN_OK);
  EXPECT_EQ(quarn_authenticated_opener_update(o, message.data(), message.size(),
                                              out.data(), out.size(), &n),
            QUARN_OK);
  EXPECT_EQ(quarn_authenticated_opener_finish(o, out.data(), out.size(), &n),
            QUARN_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(quarn_authenticated_opener_finish(o, out.data(), out.size(), &n),
            QUARN_FINISHED);
  quarn_authenticated_opener_free(o);
  quarn_authenticated_sealer_free(nullptr);
  quarn_authenticated_opener_free(nullptr);
}

// ---- C++ ----

TEST(AuthenticatedCpp, OwningTypesAndVectorForms) {
  const quarn::Key key(kKey);
  const Bytes payload = payloadOf(40000);
  const Bytes message = quarn::sealAuthenticated(key, payload, kContext);
  EXPECT_EQ(quarn::openAuthenticated(key, message, kContext), payload);
  // The C++ forms report a refusal by throwing, with the C status in the exception. The
  // ADD_FAILURE catches the case where nothing is thrown; any other exception type would leave the
  // test and fail it.
  try {
    quarn::openAuthenticated(key, message);
    ADD_FAILURE() << "opened without its context";
  } catch (const quarn::Error& e) {
    EXPECT_EQ(e.status(), QUARN_AUTHENTICATION_FAILED);
  }
  // The range from 16000 to 17000 crosses the chunk edge at 16384. The next one asks for 100 bytes
  // from 39990 and gets the 10 that are left before the end at 40000.
  EXPECT_EQ(quarn::openAuthenticatedRange(key, message, 16000, 1000, kContext),
            Bytes(payload.begin() + 16000, payload.begin() + 17000));
  EXPECT_EQ(quarn::openAuthenticatedRange(key, message, 39990, 100, kContext),
            Bytes(payload.end() - 10, payload.end()));

  quarn::AuthenticatedSealer sealer(key, kContext);
  Bytes streamed;
  // Both updates and the finish add to the same vector, which ends up as the whole message. It has
  // its own salt and so differs from the message sealed above; the test opens it and compares
  // payloads.
  sealer.update(payload.data(), 20000, streamed);
  sealer.update(payload.data() + 20000, 20000, streamed);
  sealer.finish(streamed);
  quarn::AuthenticatedOpener opener(key, kContext);
  Bytes opened;
  opener.update(streamed.data(), streamed.size(), opened);
  opener.finish(opened);
  EXPECT_EQ(opened, payload);
}

}  // namespace
}  // namespace quarn_test
