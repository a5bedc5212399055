// SPDX-License-Identifier: BSD-2-Clause
// The chunked authenticated format's core against the oracle written from
// its rules on OpenSSL (support/cobblestone_oracle.h): lengths and their
// verdicts, the key derivation against an independent Expand, sealing in
// one call and in any pieces (and on another GCM set), opening in one call,
// in any pieces and by range, and the refusals: every bit flipped, chunks
// swapped, repeated, dropped, the message cut at and inside every chunk,
// extended, under another key or context. Without OpenSSL the checks
// against the oracle are left out and the rest still run.
#include "cobblestone/cobblestone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "cobblestone_oracle.h"
#include "dispatch/active_kernels.h"
#include "expect_bytes.h"
#include "kernel_sets.h"
#include "known_answer_records.h"
#include "test_support.h"

namespace {

namespace cs = quarn::detail::cobblestone;
namespace oracle = quarn_test::cobblestone;
using cs::Result;
using quarn::detail::GcmKernels;
using quarn_test::Bytes;

// Returned by reference because otherSet() tells sets apart by address; a copy here would make the
// core's own set look like another one.
const GcmKernels& coreSet() { return quarn::detail::activeGcmKernels(); }

// A GCM set other than the core's where the CPU offers one, so that a seal
// on it and the core's do not share a kernel.
const GcmKernels& otherSet() {
  // The list is searched from its back and the first set that is not the core's by address wins.
  // Where the CPU offers only the core's set the front element is returned, so the comparison in
  // the seal test then runs the same kernels twice. The list must not be empty, since front() of
  // an empty vector is undefined.
  const std::vector<const GcmKernels*> sets = quarn_test::availableGcmSets();
  for (auto it = sets.rbegin(); it != sets.rend(); ++it)
    if (*it != &coreSet()) return **it;
  return *sets.front();
}

// The switch has no default label, so a compiler with enum warnings on can point out a Result
// added later without a name here.
const char* nameOf(Result r) {
  switch (r) {
    case Result::kOk:
      return "ok";
    case Result::kMismatch:
      return "mismatch";
    case Result::kTruncated:
      return "truncated";
    case Result::kExtended:
      return "extended";
    case Result::kInvalidLength:
      return "invalid length";
    case Result::kTooLong:
      return "too long";
    case Result::kNoRandomness:
      return "no randomness";
    case Result::kReadFailed:
      return "read failed";
  }
  return "?";
}

// Maps the oracle's verdicts onto the library's so that both can be held in one Opened. The
// library's kTooLong, kNoRandomness and kReadFailed have no counterpart among the outcomes
// handled.
Result asResult(oracle::Outcome v) {
  switch (v) {
    case oracle::Outcome::kOpened:
      return Result::kOk;
    case oracle::Outcome::kMismatch:
      return Result::kMismatch;
    case oracle::Outcome::kTruncated:
      return Result::kTruncated;
    case oracle::Outcome::kExtended:
      return Result::kExtended;
    case oracle::Outcome::kInvalidLength:
      return Result::kInvalidLength;
  }
  // An outcome outside the cases above becomes kTooLong, which no listed outcome maps to and no
  // test expects from the oracle, so it fails the comparison instead of passing for a known
  // verdict.
  return Result::kTooLong;
}

// A verdict together with the plaintext that came with it. The open helpers return an empty
// payload on a refusal, so a single comparison with {verdict, {}} checks both halves.
struct Opened {
  Result result;
  Bytes payload;
};

bool operator==(const Opened& a, const Opened& b) {
  return a.result == b.result && a.payload == b.payload;
}

// gtest prints values through this operator when an assertion fails; giving the size keeps a
// failure on a payload of some 50000 bytes readable.
std::ostream& operator<<(std::ostream& os, const Opened& o) {
  return os << nameOf(o.result) << " with " << o.payload.size() << " bytes";
}

// Fixed inputs.
const Bytes kKey = quarn_test::randomBytes(16, 100);
// A fixed salt makes sealing deterministic, which is what lets the one-call, streamed and oracle
// messages be compared byte for byte. It must be kSaltBytes long.
const Bytes kSalt = quarn_test::randomBytes(24, 101);
const Bytes kContext = {'a', ' ', 'c', 'o', 'n', 't', 'e', 'x', 't'};

// Lengths at every edge of the chunks: none, one, one short of a chunk, a
// chunk, one over, two, and some chunks and a bit.
const size_t kPayloadLengths[] = {
    0, 1, 15, 16, 17, 16383, 16384, 16385, 32767, 32768, 32769, 49152 + 1000};

// Piece lengths adding up to total: small and large, empty among them.
std::vector<size_t> randomSplit(size_t total, std::mt19937& rng) {
  std::vector<size_t> pieces;
  // The sizes sit around the edges the stream has to handle: 55, 56 and 57 around the header,
  // 16399 to 16401 around a full sealed chunk, and 40000 to span more than two chunks in one call.
  const size_t kinds[] = {0,    1,     15,    55,    56,   57,
                          4096, 16399, 16400, 16401, 40000};
  while (total > 0) {
    // A drawn 0 adds an empty piece and leaves total as it is; the loop still ends because later
    // draws are nonzero.
    size_t n = kinds[rng() % (sizeof kinds / sizeof kinds[0])];
    // About a third of the draws are replaced by any length below 20000, so that pieces also end
    // at places the table does not name.
    if (rng() % 3 == 0) n = rng() % 20000;
    // Clamping to what is left keeps the subtraction below from wrapping and makes the pieces add
    // up to total exactly.
    n = std::min(n, total);
    pieces.push_back(n);
    total -= n;
  }
  // The closing empty piece means that a total of 0 still makes one update call, and that an
  // update with nothing in it also comes after the last byte.
  pieces.push_back(0);
  return pieces;
}

Bytes sealOneCall(const Bytes& payload, const Bytes& context = kContext,
                  const Bytes& key = kKey, const GcmKernels& set = coreSet()) {
  // The buffer has exactly the size sealedBytes() promises, so a write past that size would leave
  // the vector, where a memory checker can see it.
  Bytes sealed(cs::sealedBytes(payload.size()));
  EXPECT_EQ(cs::sealMessageWithSalt(
                set, key.data(), kSalt.data(), context.data(), context.size(),
                payload.data(), payload.size(), sealed.data()),
            Result::kOk);
  return sealed;
}

// Sealed in the pieces given; each call's output is exactly its bound.
Bytes sealInPieces(const Bytes& payload, const std::vector<size_t>& pieces) {
  cs::Sealer sealer(coreSet(), kKey.data(), kSalt.data(), kContext.data(),
                    kContext.size());
  Bytes sealed;
  size_t at = 0;
  for (size_t n : pieces) {
    // The bound depends on what the sealer already holds, so it is asked for again before every
    // piece.
    Bytes out(sealer.updateOutputBound(n));
    uint64_t written = 0;
    EXPECT_EQ(sealer.update(payload.data() + at, n, out.data(), written),
              Result::kOk);
    // For the sealer the bound is an exact count, not just an upper limit. The opener's bound is
    // checked more loosely in openInPieces(), because a chunk that fails releases nothing.
    EXPECT_EQ(written, out.size()) << "a piece of " << n << " at " << at;
    sealed.insert(sealed.end(), out.begin(), out.begin() + written);
    at += n;
  }
  // The final chunk is sealed here and not in update(), since until now more payload could have
  // followed. It is there even for an empty payload, as a tag of 16 bytes.
  Bytes out(sealer.finishOutputBound());
  uint64_t written = 0;
  sealer.finish(out.data(), written);
  EXPECT_EQ(written, out.size());
  sealed.insert(sealed.end(), out.begin(), out.begin() + written);
  return sealed;
}

Opened openOneCall(const Bytes& sealed, const Bytes& context = kContext,
                   const Bytes& key = kKey) {
  // The output is sized from the length alone, before anything is authenticated. A length that is
  // refused has payloadBytes 0 and gives an empty buffer.
  const cs::LengthVerdict length = cs::verdictForLength(sealed.size());
  Bytes out(length.payloadBytes);
  // Starting from a nonzero value shows that openMessage() itself sets the count to 0 on a
  // refusal.
  uint64_t opened = 99;
  const Result r =
      cs::openMessage(coreSet(), key.data(), context.data(), context.size(),
                      sealed.data(), sealed.size(), out.data(), opened);
  if (r != Result::kOk) {
    EXPECT_EQ(opened, 0u);
    // The vector began as zeros, so comparing it with a fresh one of the same size proves that no
    // decrypted byte remains, including those of chunks that verified before the one that failed.
    EXPECT_EQ(out, Bytes(out.size())) << "a refused open leaves no plaintext";
    return {r, {}};
  }
  EXPECT_EQ(opened, out.size());
  return {r, out};
}

// Opened in the pieces given, each call's output within its bound; the
// verdict is finish()'s, the payload all the calls released (cleared on a
// refusal, after checking it is a run of whole chunks from the start).
Opened openInPieces(const Bytes& sealed, const std::vector<size_t>& pieces,
                    const Bytes& context = kContext) {
  // The opener is always keyed with kKey; a test of another key has to use openOneCall() or the
  // oracle.
  cs::Opener opener(coreSet(), kKey.data(), context.data(), context.size());
  Bytes released;
  Result early = Result::kOk;
  size_t at = 0;
  for (size_t n : pieces) {
    const uint64_t bound = opener.updateOutputBound(n);
    // The extra byte keeps data() pointing at real storage when the bound is 0, as it may be while
    // a chunk is still incomplete.
    Bytes out(bound + 1);
    uint64_t written = 0;
    const Result r = opener.update(sealed.data() + at, n, out.data(), written);
    EXPECT_LE(written, bound) << "a piece of " << n << " at " << at;
    EXPECT_EQ(written % cs::kChunkBytes, 0u) << "whole chunks only";
    // After the first refusal the remaining pieces are still fed in, because the verdict of
    // finish() depends on the total length. They must release nothing.
    if (early != Result::kOk) {
      EXPECT_EQ(written, 0u) << "after the refusal";
    } else {
      early = r;
    }
    released.insert(released.end(), out.begin(), out.begin() + written);
    at += n;
  }
  const uint64_t bound = opener.finishOutputBound();
  Bytes out(bound + 1);
  uint64_t written = 0;
  const Result r = opener.finish(out.data(), written);
  EXPECT_LE(written, bound);
  if (early != Result::kOk) {
    // The verdict of finish() may differ from the one update() gave. A message padded with zeros
    // up to a chunk boundary, for instance, has to finish as truncated although its padded chunk
    // cannot verify as a full one.
    EXPECT_NE(r, Result::kOk) << "finish after a refused update";
  }
  if (r != Result::kOk) {
    EXPECT_EQ(written, 0u);
    // Chunks released before the refusal are dropped from the result, so that it compares equal to
    // the one-call open, which gives out nothing.
    return {r, {}};
  }
  released.insert(released.end(), out.begin(), out.begin() + written);
  return {r, released};
}

Opened openByOracle(const Bytes& sealed, const Bytes& context = kContext,
                    const Bytes& key = kKey) {
  // The oracle's payload is passed on unchanged, so the comparisons with an empty payload also
  // require the oracle to return none when it refuses.
  const oracle::Opened o = oracle::open(key, context, sealed);
  return {asResult(o.outcome), o.payload};
}

// --- lengths -------------------------------------------------------------

TEST(CobblestoneLengths, SealedSizes) {
  // A message is 56 bytes of header, 16400 for each full chunk of 16384, and a final chunk of the
  // remaining bytes plus 16. A payload of 16384 therefore takes 56 + 16400 + 16 = 16472: the final
  // chunk is empty but present.
  const struct {
    uint64_t payload, sealed;
  } cases[] = {
      {0, 72},
      {1, 73},
      {16383, 56 + 16399},
      {16384, 16472},
      {16385, 16473},
      {32768, 56 + 2 * 16400 + 16},
      {20480, 56 + 16400 + 4096 + 16},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cs::sealedBytes(c.payload), c.sealed) << c.payload;
    EXPECT_EQ(cs::sealedBytes(c.payload), oracle::sealedLength(c.payload));
    if (oracle::kHaveCobblestoneOracle) {
      // The context is empty here, which is fine for a size check: the context enters the key
      // derivation and takes no room in the message.
      EXPECT_EQ(cs::sealedBytes(c.payload),
                oracle::seal(kKey, kSalt, {}, Bytes(c.payload)).size());
    }
  }
  EXPECT_EQ(cs::kMaxChunks, uint64_t{1} << 38);
  // A final chunk holds at most 16383 bytes, so 2^38 chunks carry 2^38 * 2^14 - 1 bytes. The
  // sealed limit below is one byte under 2^38 whole chunks for the same reason.
  EXPECT_EQ(cs::kMaxPayloadBytes, (uint64_t{1} << 52) - 1);
  EXPECT_EQ(cs::kMaxSealedBytes, 56 + (uint64_t{1} << 38) * 16400 - 1);
  EXPECT_EQ(cs::chunkOffset(3), 56u + 3 * 16400);
}

TEST(CobblestoneLengths, VerdictOfEveryKindOfLength) {
  const uint64_t k = 56 + 16400;  // one full chunk in
  // With r = (length - 56) % 16400, r = 0 means that no final chunk is left, 1 to 15 is too short
  // for a tag, and anything from 16 up is a final chunk of r - 16 bytes. So k + 16399 gives 16384
  // + 16383 payload bytes.
  const struct {
    uint64_t length;
    Result result;
    uint64_t payload;
  } cases[] = {
      {0, Result::kInvalidLength, 0},
      {55, Result::kInvalidLength, 0},
      {56, Result::kTruncated, 0},
      {57, Result::kInvalidLength, 0},
      {71, Result::kInvalidLength, 0},
      {72, Result::kOk, 0},
      {73, Result::kOk, 1},
      {56 + 16399, Result::kOk, 16383},
      {k, Result::kTruncated, 0},
      {k + 1, Result::kInvalidLength, 0},
      {k + 15, Result::kInvalidLength, 0},
      {k + 16, Result::kOk, 16384},
      {k + 16399, Result::kOk, 2 * 16384 - 1},
      {cs::kMaxSealedBytes, Result::kOk, cs::kMaxPayloadBytes},
      {cs::kMaxSealedBytes + 1, Result::kTooLong, 0},
      {UINT64_MAX, Result::kTooLong, 0},
  };
  // The limit takes precedence over the remainder: kMaxSealedBytes + 1 falls exactly on a chunk
  // boundary, which would be truncated in a shorter message, yet the verdict is too long.
  for (const auto& c : cases) {
    const cs::LengthVerdict v = cs::verdictForLength(c.length);
    EXPECT_EQ(v.result, c.result) << c.length << ": " << nameOf(v.result);
    EXPECT_EQ(v.payloadBytes, c.payload) << c.length;
  }
}

// Every sealed length gives its payload back, and the lengths between two
// payloads' are refused.
TEST(CobblestoneLengths, EverySealedLengthGivesItsPayloadBack) {
  for (uint64_t n = 0; n < 3 * 16384 + 40; ++n) {
    const cs::LengthVerdict v = cs::verdictForLength(cs::sealedBytes(n));
    ASSERT_EQ(v.result, Result::kOk) << n;
    ASSERT_EQ(v.payloadBytes, n);
    // Sealed lengths rise by one with the payload except at a multiple of the chunk size, where a
    // new tag is added: 16383 seals to 16455 and 16384 to 16472. The 16 lengths between, 16456 to
    // 16471, belong to no payload.
    if (n % cs::kChunkBytes == 0 && n > 0) {
      // Below the empty final chunk: the full chunk alone, then 1..15 more.
      for (uint64_t cut = 16; cut > 0; --cut)
        ASSERT_NE(cs::verdictForLength(cs::sealedBytes(n) - cut).result,
                  Result::kOk)
            << n << " less " << cut;
    }
  }
}

// --- keys ----------------------------------------------------------------

// The two cases of the HKDF file shaped as this format's derivation (a
// 16-byte key, the format's info with a salt, with and without a context).
TEST(CobblestoneKeys, DerivationIsTheExpandOfTheFormatsInfo) {
  const auto records = quarn_test::readRecords("hkdf_sha512_expand.txt");
  // The info string is this 48-byte prefix (31 + 16 + 1), then the 24-byte salt, then the context
  // up to its end. The offsets below cut the salt and context out of the recorded info by that
  // layout.
  const size_t prefix = std::strlen("c2sp.org/chunked-encryption@v1+") +
                        std::strlen("AEAD_AES_128_GCM") + 1;
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(records[i].where);
    const Bytes key = records[i].bytes("PRK");
    const Bytes info = records[i].bytes("INFO");
    const Bytes okm = records[i].bytes("OKM");
    ASSERT_EQ(key.size(), cs::kInputKeyBytes);
    ASSERT_EQ(okm.size(), cs::kDerivedBytes);
    const Bytes salt(info.begin() + prefix, info.begin() + prefix + 24);
    const Bytes context(info.begin() + prefix + 24, info.end());
    // MessageSecrets builds the info itself from salt and context, so a match with the recorded
    // output also covers how the pieces are joined. The 60 derived bytes are read as 16 of key, 12
    // of nonce and 32 of commitment, in that order.
    const cs::MessageSecrets secrets(key.data(), salt.data(), context.data(),
                                     context.size());
    EXPECT_BYTES_EQ(Bytes(secrets.gcmKey(), secrets.gcmKey() + 16),
                    Bytes(okm.begin(), okm.begin() + 16));
    EXPECT_BYTES_EQ(Bytes(secrets.baseNonce(), secrets.baseNonce() + 12),
                    Bytes(okm.begin() + 16, okm.begin() + 28));
    EXPECT_BYTES_EQ(Bytes(secrets.commitment(), secrets.commitment() + 32),
                    Bytes(okm.begin() + 28, okm.end()));
  }
}

TEST(CobblestoneKeys, ChunkNonceIsTheBaseXorTheIndexBigEndian) {
  // Index 0x0102 touches the last two bytes: aa ^ 01 = ab and bb ^ 02 = b9. The leading bytes keep
  // their base value even at the highest index.
  const Bytes base = quarn_test::fromHex("00112233445566778899aabb");
  const struct {
    uint64_t chunk;
    const char* nonce;
  } cases[] = {
      {0, "00112233445566778899aabb"},
      {1, "00112233445566778899aaba"},
      {0x0102, "00112233445566778899abb9"},
      // 2^38 - 1 is 3f ff ff ff ff: the last five bytes change.
      {cs::kMaxChunks - 1, "001122334455664877665544"},
  };
  for (const auto& c : cases) {
    Bytes nonce(12);
    cs::chunkNonce(base.data(), c.chunk, nonce.data());
    EXPECT_EQ(quarn_test::toHex(nonce), c.nonce) << c.chunk;
  }
}

TEST(CobblestoneKeys, CommitmentCheckSeesEveryBit) {
  // A null context with length 0 stands for no context.
  const cs::MessageSecrets secrets(kKey.data(), kSalt.data(), nullptr, 0);
  Bytes given(secrets.commitment(), secrets.commitment() + 32);
  EXPECT_TRUE(secrets.commitmentMatches(given.data()));
  for (size_t bit = 0; bit < 8 * given.size(); ++bit) {
    given[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    EXPECT_FALSE(secrets.commitmentMatches(given.data())) << "bit " << bit;
    // The same XOR again restores the bit, so every round differs from the true commitment in
    // exactly one place.
    given[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
  }
}

TEST(CobblestoneKeys, EverySealDrawsAFreshSalt) {
  unsigned char a[cs::kSaltBytes], b[cs::kSaltBytes];
  ASSERT_EQ(cs::drawSalt(a), Result::kOk);
  ASSERT_EQ(cs::drawSalt(b), Result::kOk);
  // Two random 24-byte salts coincide with a probability of 2^-192, so equality here means that
  // the salt is not being drawn.
  EXPECT_NE(Bytes(a, a + sizeof a), Bytes(b, b + sizeof b));

  const Bytes payload = quarn_test::randomBytes(100, 7);
  Bytes first(cs::sealedBytes(100)), second(cs::sealedBytes(100));
  // sealMessage() draws its own salt, unlike the fixed-salt call behind sealOneCall(). Key,
  // payload and context are the same both times, so the salt is the only input that can differ.
  for (Bytes* sealed : {&first, &second})
    ASSERT_EQ(cs::sealMessage(coreSet(), kKey.data(), nullptr, 0,
                              payload.data(), payload.size(), sealed->data()),
              Result::kOk);
  // The salt is the first 24 bytes of the header, stored in the clear because the opener needs it
  // to derive the keys.
  EXPECT_NE(Bytes(first.begin(), first.begin() + 24),
            Bytes(second.begin(), second.begin() + 24));
  EXPECT_EQ(openOneCall(first, {}).payload, payload);
}

// --- sealing -------------------------------------------------------------

// The one call is the oracle's message; a seal on another GCM set, and
// every split of the stream, are the one call's.
TEST(CobblestoneSeal, OneCallAndAnySplitGiveTheOraclesBytes) {
  // A fixed seed repeats the same payloads and splits on every run, so a failure can be
  // reproduced.
  std::mt19937 rng(33);
  for (size_t n : kPayloadLengths) {
    SCOPED_TRACE("payload of " + std::to_string(n));
    const Bytes payload = quarn_test::randomBytes(n, rng);
    // The one-call message is the reference for the other ways of sealing, so they are still
    // compared with each other when the oracle is not available.
    const Bytes expected = sealOneCall(payload);
    if (oracle::kHaveCobblestoneOracle) {
      ASSERT_BYTES_EQ(expected, oracle::seal(kKey, kSalt, kContext, payload));
    }
    ASSERT_BYTES_EQ(sealOneCall(payload, kContext, kKey, otherSet()), expected);
    ASSERT_BYTES_EQ(sealInPieces(payload, {n}), expected);
    for (int split = 0; split < 6; ++split)
      ASSERT_BYTES_EQ(sealInPieces(payload, randomSplit(n, rng)), expected);
  }
}

TEST(CobblestoneSeal, NothingPastTheChunkLimit) {
  const unsigned char byte = 0;
  unsigned char out[1];
  // The length is far larger than the single byte behind the pointer, so the call has to refuse
  // before it reads input or writes output.
  EXPECT_EQ(cs::sealMessage(coreSet(), kKey.data(), nullptr, 0, &byte,
                            cs::kMaxPayloadBytes + 1, out),
            Result::kTooLong);

  cs::Sealer sealer(coreSet(), kKey.data(), kSalt.data(), nullptr, 0);
  // The 100 bytes accepted first count against the limit: 100 + (kMaxPayloadBytes - 99) is one
  // more than it allows.
  Bytes sealed(sealer.updateOutputBound(100));
  uint64_t written = 1;
  const Bytes payload(100, 1);
  ASSERT_EQ(sealer.update(payload.data(), 100, sealed.data(), written),
            Result::kOk);
  // One byte more than the limit leaves, is refused whole before a byte of
  // it is read (the pointer is to one byte only).
  EXPECT_EQ(sealer.update(&byte, cs::kMaxPayloadBytes - 99, out, written),
            Result::kTooLong);
  EXPECT_EQ(written, 0u);
  // The sealer goes on as before the refusal.
  Bytes rest(sealer.finishOutputBound());
  sealer.finish(rest.data(), written);
  sealed.insert(sealed.end(), rest.begin(), rest.end());
  // Opening to the original 100 bytes shows that the refused update changed neither the sealer's
  // count nor its buffered data.
  EXPECT_EQ(openOneCall(sealed, {}).payload, payload);
}

// --- opening -------------------------------------------------------------

TEST(CobblestoneOpen, OneCallAnySplitAndRangesGiveThePayload) {
  std::mt19937 rng(34);
  for (size_t n : kPayloadLengths) {
    SCOPED_TRACE("payload of " + std::to_string(n));
    const Bytes payload = quarn_test::randomBytes(n, rng);
    const Bytes sealed = sealOneCall(payload);
    // One expected value serves the oracle, the one-call open and the stream, so a wrong verdict
    // and a wrong payload fail alike.
    const Opened expected{Result::kOk, payload};
    if (oracle::kHaveCobblestoneOracle) {
      ASSERT_EQ(openByOracle(sealed), expected);
    }
    ASSERT_EQ(openOneCall(sealed), expected);
    for (int split = 0; split < 6; ++split)
      ASSERT_EQ(openInPieces(sealed, randomSplit(sealed.size(), rng)),
                expected);
  }
}

TEST(CobblestoneOpen, EachChunkIsReleasedAsSoonAsItIsComplete) {
  const Bytes payload = quarn_test::randomBytes(2 * 16384 + 10, 35);
  const Bytes sealed = sealOneCall(payload);
  cs::Opener opener(coreSet(), kKey.data(), kContext.data(), kContext.size());
  Bytes released;
  // Feeding single bytes pins down the moment of release: a chunk must come out with its last tag
  // byte, neither earlier nor at the start of the next chunk.
  for (size_t i = 0; i < sealed.size(); ++i) {
    // Room for one chunk is enough, since a single byte can complete no more than one.
    unsigned char out[cs::kChunkBytes];
    uint64_t written = 0;
    ASSERT_EQ(opener.update(&sealed[i], 1, out, written), Result::kOk);
    // The first release is at i = 16455, when 56 + 16400 bytes have arrived. A complete chunk of
    // 16400 can go out at once because a final chunk is always shorter.
    const bool completesAChunk =
        i + 1 >= 56 + 16400 && (i + 1 - 56) % 16400 == 0;
    ASSERT_EQ(written, completesAChunk ? cs::kChunkBytes : 0u) << "byte " << i;
    released.insert(released.end(), out, out + written);
  }
  // The last 10 payload bytes are still held back: only finish() knows that no more input follows
  // and that they form the final chunk.
  EXPECT_EQ(released, Bytes(payload.begin(), payload.begin() + 2 * 16384));
  unsigned char out[cs::kChunkBytes];
  uint64_t written = 0;
  ASSERT_EQ(opener.finish(out, written), Result::kOk);
  released.insert(released.end(), out, out + written);
  EXPECT_EQ(released, payload);
}

// A full chunk that fails is refused at once, after the chunks before it;
// nothing more comes out, and finish() gives the one-call verdict.
TEST(CobblestoneOpen, TheStreamRefusesAtTheChunkThatFails) {
  const Bytes payload = quarn_test::randomBytes(3 * 16384 + 5, 36);
  Bytes sealed = sealOneCall(payload);
  // The damage is in the second chunk, so the first can still verify and be released from the same
  // update call.
  sealed[cs::chunkOffset(1) + 100] ^= 1;
  cs::Opener opener(coreSet(), kKey.data(), kContext.data(), kContext.size());
  Bytes out(opener.updateOutputBound(sealed.size()));
  uint64_t written = 0;
  EXPECT_EQ(opener.update(sealed.data(), sealed.size(), out.data(), written),
            Result::kMismatch);
  EXPECT_EQ(written, cs::kChunkBytes) << "chunk 0 only";
  EXPECT_EQ(Bytes(out.begin(), out.begin() + written),
            Bytes(payload.begin(), payload.begin() + cs::kChunkBytes));
  // A refusal is lasting: later input gets the same verdict and releases nothing, whatever it
  // contains.
  EXPECT_EQ(opener.update(sealed.data(), 1, out.data(), written),
            Result::kMismatch);
  EXPECT_EQ(written, 0u);
  // The byte given after the refusal counts: the length is now one more.
  EXPECT_EQ(opener.finish(out.data(), written), Result::kMismatch);
}

// --- refusals ------------------------------------------------------------

// One tampered message through every door: the one-call open, a few
// splits of the stream and the oracle agree, and the verdict is
// `expected`.
void expectRefusedEverywhere(const Bytes& sealed, Result expected,
                             std::mt19937& rng, const Bytes& context = kContext,
                             const Bytes& key = kKey) {
  // The ASSERT macros below return from this helper only, not from the test that called it, so a
  // test goes on with its next case after a failure here.
  const Opened want{expected, {}};
  if (oracle::kHaveCobblestoneOracle) {
    ASSERT_EQ(openByOracle(sealed, context, key), want) << "the oracle";
  }
  ASSERT_EQ(openOneCall(sealed, context, key), want) << "one call";
  if (key != kKey) return;  // the stream helper opens under kKey
  ASSERT_EQ(openInPieces(sealed, {sealed.size()}, context), want) << "stream";
  ASSERT_EQ(openInPieces(sealed, randomSplit(sealed.size(), rng), context),
            want)
      << "stream in random pieces";
}

TEST(CobblestoneRefusals, EveryBitOfAShortMessage) {
  std::mt19937 rng(40);
  // The message is 56 + 40 + 16 = 112 bytes. Flipping a bit leaves the length valid, so salt,
  // commitment, ciphertext and tag all have to end in a mismatch.
  const Bytes sealed = sealOneCall(quarn_test::randomBytes(40, 41));
  for (size_t bit = 0; bit < 8 * sealed.size(); ++bit) {
    Bytes flipped = sealed;
    flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    SCOPED_TRACE("bit " + std::to_string(bit));
    expectRefusedEverywhere(flipped, Result::kMismatch, rng);
  }
}

// Every bit of the header and of each chunk's first and last 40 bytes (its
// tag among them), and one bit of every 61st byte elsewhere.
TEST(CobblestoneRefusals, BitsOfEveryPartOfALongMessage) {
  std::mt19937 rng(42);
  const Bytes sealed =
      sealOneCall(quarn_test::randomBytes(2 * 16384 + 100, 43));
  std::vector<size_t> bits;
  for (size_t byte = 0; byte < sealed.size(); ++byte) {
    // Position within the sealed chunk; header bytes get a placeholder 0, and the test for byte <
    // 56 decides for them.
    const size_t inChunk = byte < 56 ? 0 : (byte - 56) % 16400;
    // byte - inChunk is where the chunk starts, so the final chunk is measured by what is left of
    // the message. Here that is 100 + 16 = 116 bytes, and its last 40 begin at position 76.
    const size_t chunkEnd =
        std::min<size_t>(16400, sealed.size() - (byte - inChunk));
    const bool edge = byte < 56 || inChunk < 40 || inChunk + 40 >= chunkEnd;
    if (edge)
      for (size_t b = 0; b < 8; ++b) bits.push_back(8 * byte + b);
    else if (byte % 61 == 0)
      bits.push_back(8 * byte + byte % 8);
  }
  for (size_t bit : bits) {
    Bytes flipped = sealed;
    flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
    SCOPED_TRACE("bit " + std::to_string(bit));
    // Damage in a later chunk still has to give an empty payload, although the chunks before it
    // verify.
    const Opened want{Result::kMismatch, {}};
    ASSERT_EQ(openOneCall(flipped), want);
    ASSERT_EQ(openInPieces(flipped, randomSplit(flipped.size(), rng)), want);
  }
}

// The final chunk may be shorter than 16400 bytes, so its end is clamped to the end of the
// message.
Bytes sealedChunk(const Bytes& sealed, size_t k) {
  const size_t at = cs::chunkOffset(k);
  return Bytes(sealed.begin() + at,
               sealed.begin() + std::min(sealed.size(), at + 16400));
}

// Works on its own copy and overwrites in place, so the length stays the same. The chunk must fit
// between its offset and the end of the message.
Bytes withChunk(Bytes sealed, size_t k, const Bytes& chunk) {
  std::copy(chunk.begin(), chunk.end(), sealed.begin() + cs::chunkOffset(k));
  return sealed;
}

Bytes cut(const Bytes& sealed, size_t length) {
  return Bytes(sealed.begin(), sealed.begin() + length);
}

Bytes appended(Bytes sealed, const Bytes& more) {
  sealed.insert(sealed.end(), more.begin(), more.end());
  return sealed;
}

TEST(CobblestoneRefusals, ChunksSwappedRepeatedOrDropped) {
  std::mt19937 rng(44);
  const Bytes sealed =
      sealOneCall(quarn_test::randomBytes(3 * 16384 + 1000, 45));
  const Bytes c0 = sealedChunk(sealed, 0), c1 = sealedChunk(sealed, 1);
  // The nonce of a chunk comes from its index, so a chunk that is valid in one position fails in
  // another. The total length is unchanged and cannot give the swap away.
  const Bytes swapped = withChunk(withChunk(sealed, 0, c1), 1, c0);
  expectRefusedEverywhere(swapped, Result::kMismatch, rng);
  expectRefusedEverywhere(withChunk(sealed, 1, c0), Result::kMismatch, rng);
  Bytes dropped = sealed;
  // Removing a whole sealed chunk leaves a length that is still valid; the chunks after the gap
  // now sit one index too low and fail there.
  dropped.erase(dropped.begin() + cs::chunkOffset(1),
                dropped.begin() + cs::chunkOffset(2));
  expectRefusedEverywhere(dropped, Result::kMismatch, rng);
  // Chunk 1 of another message under the same key and salt but another
  // context.
  const Bytes other = sealOneCall(quarn_test::randomBytes(3 * 16384, 46), {});
  expectRefusedEverywhere(withChunk(sealed, 1, sealedChunk(other, 1)),
                          Result::kMismatch, rng);
}

TEST(CobblestoneRefusals, CutAtAndInsideEveryChunk) {
  std::mt19937 rng(47);
  const Bytes sealed =
      sealOneCall(quarn_test::randomBytes(2 * 16384 + 1000, 48));
  for (size_t length = 0; length < 56; ++length)
    expectRefusedEverywhere(cut(sealed, length), Result::kInvalidLength, rng);
  for (size_t k = 0; k <= 2; ++k) {
    const size_t boundary = cs::chunkOffset(k);
    SCOPED_TRACE("chunk " + std::to_string(k));
    // A cut at a boundary leaves complete chunks and no final one. For k = 0 that is the bare
    // header.
    expectRefusedEverywhere(cut(sealed, boundary), Result::kTruncated, rng);
    for (size_t r : {1, 8, 15})
      expectRefusedEverywhere(cut(sealed, boundary + r), Result::kInvalidLength,
                              rng);
    // From 16 bytes up the remainder passes for a final chunk by its length, so the refusal has to
    // come from the tag.
    for (size_t r : {16, 17, 1000, 1015, 16399}) {
      // The final chunk is 1000 + 16 = 1016 bytes, so for k = 2 the cut at 1015 is still tested
      // and the one at 16399 would lie past the end.
      if (boundary + r >= sealed.size()) continue;
      expectRefusedEverywhere(cut(sealed, boundary + r), Result::kMismatch,
                              rng);
    }
  }
  // One byte short of whole.
  expectRefusedEverywhere(cut(sealed, sealed.size() - 1), Result::kMismatch,
                          rng);
}

TEST(CobblestoneRefusals, ExtendedByAChunkOrMore) {
  std::mt19937 rng(49);
  // An exact multiple of the chunk size gives one full sealed chunk followed by an empty final
  // one, so chunk 0 can be borrowed for the shorter payloads.
  const Bytes longer = sealOneCall(quarn_test::randomBytes(16384, 53));
  for (size_t n :
       {size_t{0}, size_t{1000}, size_t{16384}, size_t{2 * 16384 + 5}}) {
    SCOPED_TRACE("payload of " + std::to_string(n));
    const Bytes sealed = sealOneCall(quarn_test::randomBytes(n, 50));
    // A full sealed chunk: of this message where it has one, else of a
    // longer one.
    const Bytes full = sealedChunk(n >= 16384 ? sealed : longer, 0);
    ASSERT_EQ(full.size(), 16400u);
    // Adding whole multiples of 16400 keeps the remainder of the length, so it still tells where
    // the old final chunk ended. That is how an extension can be told from other damage, whatever
    // bytes were added.
    expectRefusedEverywhere(appended(sealed, full), Result::kExtended, rng);
    expectRefusedEverywhere(
        appended(sealed, quarn_test::randomBytes(2 * 16400, rng)),
        Result::kExtended, rng);
    // Bytes that are not whole chunks move the final chunk's end: the
    // length then says which refusal it is.
    expectRefusedEverywhere(appended(sealed, Bytes(16)), Result::kMismatch,
                            rng);
    // Zeros fill the final chunk up to a full 16400. For a payload of 1000 that is 16400 - 1016 =
    // 15384 bytes, after which the length has no final chunk.
    const size_t toBoundary = 16400 - (sealed.size() - 56) % 16400;
    expectRefusedEverywhere(appended(sealed, Bytes(toBoundary)),
                            Result::kTruncated, rng);
  }
}

TEST(CobblestoneRefusals, AnotherKeyOrContext) {
  std::mt19937 rng(51);
  // An empty payload is included because it too must be refused: context and key are checked even
  // when there is nothing to decrypt.
  for (size_t n : {size_t{0}, size_t{20000}}) {
    const Bytes sealed = sealOneCall(quarn_test::randomBytes(n, 52));
    expectRefusedEverywhere(sealed, Result::kMismatch, rng, Bytes{});
    expectRefusedEverywhere(sealed, Result::kMismatch, rng,
                            Bytes(kContext.begin(), kContext.end() - 1));
    Bytes otherKey = kKey;
    // One flipped bit in the last key byte is enough, and shows that the whole key takes part in
    // the derivation.
    otherKey[15] ^= 0x80;
    expectRefusedEverywhere(sealed, Result::kMismatch, rng, kContext, otherKey);
  }
}

// --- range open ----------------------------------------------------------

// A source that records the offsets it was asked for and can fail.
struct RecordingSource {
  // Borrowed, so the message must outlive the source.
  const Bytes* sealed;
  // Grows over all the reads made through this object; a test that compares it needs a new source
  // for every range.
  std::vector<uint64_t> offsets;
  bool fail = false;

  static bool read(void* context, uint64_t offset, unsigned char* buffer,
                   size_t n) {
    auto* self = static_cast<RecordingSource*>(context);
    self->offsets.push_back(offset);
    // openRange() has to stay within the size that source() reported; a read beyond it would also
    // run off the buffer copied from below.
    EXPECT_LE(offset + n, self->sealed->size());
    if (self->fail) return false;
    std::memcpy(buffer, self->sealed->data() + offset, n);
    return true;
  }
  // The returned source holds a pointer to this object, which therefore has to stay in place and
  // alive while the range is opened.
  cs::SealedSource source() { return {sealed->size(), read, this}; }
};

Opened openRange(RecordingSource& source, uint64_t from, uint64_t count) {
  // count may be as large as UINT64_MAX, so the buffer is capped at four chunks, 65536 bytes. The
  // payloads opened to their end here have 50152, and a longer one would need a higher cap.
  Bytes out(std::min<uint64_t>(count, 4 * 16384));
  uint64_t opened = 99;
  const Result r =
      cs::openRange(coreSet(), kKey.data(), kContext.data(), kContext.size(),
                    source.source(), from, count, out.data(), opened);
  if (r != Result::kOk) {
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(out, Bytes(out.size())) << "a refused range leaves no plaintext";
    return {r, {}};
  }
  return {r, Bytes(out.begin(), out.begin() + opened)};
}

TEST(CobblestoneRange, ReadsOnlyTheChunksThatCoverIt) {
  const Bytes payload = quarn_test::randomBytes(3 * 16384 + 1000, 60);
  const Bytes sealed = sealOneCall(payload);
  const auto slice = [&](uint64_t from, uint64_t count) {
    return Bytes(payload.begin() + from, payload.begin() + from + count);
  };
  // The chunks follow from the first and last byte wanted: 100 to 32867 lies in chunks 0 to 2. A
  // start past the end still reads the final chunk, which is what proves that the payload ends
  // there.
  const struct {
    uint64_t from, count;
    std::vector<uint64_t> chunksRead;  // in order, after the header
  } cases[] = {
      {0, 0, {}},
      {0, 1, {0}},
      {16383, 2, {0, 1}},
      {16384, 16384, {1}},
      {100, 2 * 16384, {0, 1, 2}},
      // Into the final chunk, or past the end: the final chunk first.
      {3 * 16384, 10, {3}},
      {2 * 16384 + 5, 20000, {3, 2}},
      {3 * 16384 + 999, 1, {3}},
      {3 * 16384 + 1000, 5, {3}},
      {5 * 16384, 5, {3}},
      {0, UINT64_MAX, {3, 0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.from) + ", " +
                 std::to_string(c.count));
    RecordingSource source{&sealed, {}};
    const Opened o = openRange(source, c.from, c.count);
    ASSERT_EQ(o.result, Result::kOk);
    // The inner minimum bounds count before the addition, so a count of UINT64_MAX cannot wrap the
    // sum.
    const uint64_t end = std::min<uint64_t>(
        payload.size(), c.from + std::min<uint64_t>(c.count, payload.size()));
    EXPECT_EQ(o.payload,
              c.from < payload.size() ? slice(c.from, end - c.from) : Bytes{});
    // The header is read first, since the salt and commitment in it are needed before any chunk
    // can be opened.
    std::vector<uint64_t> expectedOffsets = {0};
    for (uint64_t k : c.chunksRead)
      expectedOffsets.push_back(cs::chunkOffset(k));
    EXPECT_EQ(source.offsets, expectedOffsets);
  }
}

TEST(CobblestoneRange, RandomRangesGiveTheirSlice) {
  std::mt19937 rng(61);
  const Bytes payload = quarn_test::randomBytes(3 * 16384 + 1000, 62);
  const Bytes sealed = sealOneCall(payload);
  for (int i = 0; i < 200; ++i) {
    // The start can lie up to 9 bytes past the end, where the right answer is an empty payload and
    // not an error.
    const uint64_t from = rng() % (payload.size() + 10);
    const uint64_t count = rng() % 40000;
    RecordingSource source{&sealed, {}};
    const Opened o = openRange(source, from, count);
    ASSERT_EQ(o.result, Result::kOk);
    const uint64_t start = std::min<uint64_t>(from, payload.size());
    const uint64_t end = std::min<uint64_t>(payload.size(), from + count);
    ASSERT_EQ(o.payload, Bytes(payload.begin() + start,
                               payload.begin() + std::max(start, end)))
        << from << ", " << count;
  }
}

TEST(CobblestoneRange, RefusesWhatItReadsAndOnlyThat) {
  const Bytes payload = quarn_test::randomBytes(3 * 16384 + 1000, 63);
  Bytes sealed = sealOneCall(payload);
  sealed[cs::chunkOffset(1) + 7] ^= 4;
  RecordingSource source{&sealed, {}};
  EXPECT_EQ(openRange(source, 0, 16384).result, Result::kOk) << "chunk 0 only";
  EXPECT_EQ(openRange(source, 2 * 16384, 16384).result, Result::kOk);
  // One byte more than chunk 0 holds brings the damaged chunk 1 into the range, and the whole
  // request is refused.
  EXPECT_EQ(openRange(source, 0, 16385).result, Result::kMismatch);
  EXPECT_EQ(openRange(source, 3 * 16384, 1).result, Result::kOk);

  Bytes badFinal = sealOneCall(payload);
  badFinal.back() ^= 1;
  RecordingSource finalSource{&badFinal, {}};
  // This range ends well before the final chunk, so the damage there is never read.
  EXPECT_EQ(openRange(finalSource, 0, 10).result, Result::kOk);
  EXPECT_EQ(openRange(finalSource, 0, UINT64_MAX).result, Result::kMismatch)
      << "a range to the end stands on the final chunk";

  const Bytes extended = appended(sealOneCall(payload), sealedChunk(sealed, 0));
  RecordingSource extendedSource{&extended, {}};
  EXPECT_EQ(openRange(extendedSource, 3 * 16384, 10).result, Result::kExtended)
      << "chunk 3, the old final one, fails as a full chunk";

  // The length alone shows that the final chunk is missing, so even a range inside the intact
  // chunk 0 is refused.
  const Bytes truncated = cut(sealOneCall(payload), cs::chunkOffset(3));
  RecordingSource truncatedSource{&truncated, {}};
  EXPECT_EQ(openRange(truncatedSource, 0, 10).result, Result::kTruncated);

  RecordingSource wrongContext{&sealed, {}};
  Bytes out(10);
  uint64_t opened = 0;
  // Called directly because the helper always passes kContext. The commitment in the header fails
  // first, hence the single read at offset 0.
  EXPECT_EQ(cs::openRange(coreSet(), kKey.data(), nullptr, 0,
                          wrongContext.source(), 0, 10, out.data(), opened),
            Result::kMismatch);
  EXPECT_EQ(wrongContext.offsets, std::vector<uint64_t>{0}) << "header only";

  // The third initializer sets fail, so the very first read reports an error, which must come back
  // as a verdict of its own and not as a mismatch.
  RecordingSource failing{&sealed, {}, true};
  EXPECT_EQ(openRange(failing, 0, 10).result, Result::kReadFailed);
}

TEST(CobblestoneRange, MemorySourceReadsTheBuffer) {
  const Bytes payload = quarn_test::randomBytes(20000, 64);
  const Bytes sealed = sealOneCall(payload);
  Bytes out(payload.size());
  uint64_t opened = 0;
  // The range covers the whole payload, so both of its chunks, the full one and the final one, go
  // through the built-in memory source.
  ASSERT_EQ(
      cs::openRange(coreSet(), kKey.data(), kContext.data(), kContext.size(),
                    cs::memorySource(sealed.data(), sealed.size()), 0,
                    payload.size(), out.data(), opened),
      Result::kOk);
  EXPECT_EQ(opened, payload.size());
  EXPECT_EQ(out, payload);
}

}  // namespace
