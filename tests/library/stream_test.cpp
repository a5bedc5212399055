// SPDX-License-Identifier: BSD-2-Clause
// Key objects and streams against the whole-buffer calls. The property:
// for random payload lengths (every length up to a few blocks past the head,
// and large ones) and random splits (single bytes, pieces around the 148-
// and 160-byte marks, empty pieces, one piece), a sealer gives the bytes and
// status of one seal, and an opener the status of one open and, on success,
// its payload; under a key object and under the library key. The opener is
// also fed what no seal makes: cut, lengthened and altered containers.
// Then what only streams have: their bounds, short outputs, overlapping
// pieces, declared lengths and the end of a stream.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "compressor.h"
#include "expect_bytes.h"
#include "reference_container.h"
#include "stream_driver.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::openInPieces;
using quarn_test::openWhole;
using quarn_test::randomBytes;
using quarn_test::sealInPieces;
using quarn_test::sealUnsizedInPieces;
using quarn_test::sealWhole;
using quarn_test::splitsOf;
using quarn_test::StreamResult;

const Bytes kKey = {0x91, 0x0c, 0x5b, 0xe2, 0x37, 0xa4, 0x6f, 0x18,
                    0xd9, 0x42, 0x7e, 0xb3, 0x05, 0xca, 0x66, 0x2d};
const Bytes kLibraryKey = {0x1d, 0x84, 0xf0, 0x29, 0x6b, 0xc7, 0x53, 0x0e,
                           0xa2, 0x9f, 0x31, 0x78, 0xe5, 0x4a, 0xbc, 0x06};

struct KeyFree {
  void operator()(quarn_key* k) const { quarn_key_free(k); }
};
using KeyPtr = std::unique_ptr<quarn_key, KeyFree>;

KeyPtr makeKey(const Bytes& bytes) {
  quarn_key* k = nullptr;
  EXPECT_EQ(quarn_key_new(bytes.data(), bytes.size(), &k), QUARN_OK);
  return KeyPtr(k);
}

KeyPtr libraryKeyObject() {
  quarn_key* k = nullptr;
  EXPECT_EQ(quarn_key_from_library(&k), QUARN_OK);
  return KeyPtr(k);
}

// One seal through the library key's own door.
StreamResult sealWithLibraryKey(const Bytes& payload) {
  StreamResult r;
  r.output.resize(quarn_sealed_size(payload.size()));
  uint64_t n = 0;
  r.status = quarn_seal(payload.data(), payload.size(), r.output.data(),
                        r.output.size(), &n);
  return r;
}

StreamResult openWithLibraryKey(const Bytes& container) {
  StreamResult r;
  r.output.resize(quarn_opened_capacity(container.size()));
  uint64_t n = 0;
  r.status = quarn_open(container.data(), container.size(), r.output.data(),
                        r.output.size(), &n);
  r.output.resize(r.status == QUARN_OK ? n : 0);
  return r;
}

std::string describe(const std::vector<size_t>& pieces) {
  std::string s;
  for (size_t i = 0; i < pieces.size() && i < 12; ++i)
    s += (i ? "," : "") + std::to_string(pieces[i]);
  if (pieces.size() > 12) s += ",... (" + std::to_string(pieces.size()) + ")";
  return s;
}

// Every length up to 200 bytes (12 blocks past the head), then larger ones
// past the small-container path and across several staging chunks.
std::vector<size_t> payloadLengths(std::mt19937& rng) {
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 200; ++n) lengths.push_back(n);
  for (size_t n : {3948, 3949, 4000, 65536, 70000, 300001})
    lengths.push_back(n);
  for (int i = 0; i < 6; ++i)
    lengths.push_back(std::uniform_int_distribution<size_t>(201, 20000)(rng));
  return lengths;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(set_library_key(kLibraryKey), QUARN_OK); }
  void TearDown() override { set_library_key(kLibraryKey); }
};

// The opener must agree with one open on `container`; on a refusal the
// payload bytes it gave before are those the head announced, in order.
void expectOpensAsOneCall(const quarn_key* key, const Bytes& container,
                          const StreamResult& whole, const Bytes& streamKey,
                          std::mt19937& rng) {
  const Bytes plain = quarn_test::decryptContainer(
      Bytes(container.begin(), container.begin() + container.size() / 16 * 16),
      streamKey);
  for (const auto& pieces : splitsOf(container.size(), rng)) {
    SCOPED_TRACE("pieces " + describe(pieces));
    const StreamResult streamed = openInPieces(key, container, pieces);
    EXPECT_EQ(streamed.breach, "");
    ASSERT_EQ(streamed.status, whole.status);
    if (whole.status == QUARN_OK) {
      EXPECT_BYTES_EQ(streamed.output, whole.output);
    } else {
      const size_t announced = plain.size() > quarn_test::kPayloadAt
                                   ? plain.size() - quarn_test::kPayloadAt
                                   : 0;
      ASSERT_LE(streamed.output.size(), announced);
      EXPECT_TRUE(std::equal(streamed.output.begin(), streamed.output.end(),
                             plain.begin() + quarn_test::kPayloadAt));
    }
  }
}

TEST_F(StreamTest, SealerGivesTheBytesOfOneSeal) {
  std::mt19937 rng(20);
  const KeyPtr key = makeKey(kKey);
  const KeyPtr library = libraryKeyObject();
  for (size_t n : payloadLengths(rng)) {
    SCOPED_TRACE("payload " + std::to_string(n));
    const Bytes payload = randomBytes(n, rng);
    const StreamResult underKey = sealWhole(key.get(), payload);
    ASSERT_EQ(underKey.status, QUARN_OK);
    ASSERT_TRUE(quarn_test::isSealOf(underKey.output, payload, kKey));
    const StreamResult underLibrary = sealWithLibraryKey(payload);
    ASSERT_EQ(underLibrary.status, QUARN_OK);
    EXPECT_EQ(sealWhole(library.get(), payload), underLibrary);
    for (const auto& pieces : splitsOf(n, rng)) {
      SCOPED_TRACE("pieces " + describe(pieces));
      const StreamResult a = sealInPieces(key.get(), payload, pieces);
      EXPECT_EQ(a.breach, "");
      EXPECT_EQ(a.status, QUARN_OK);
      EXPECT_BYTES_EQ(a.output, underKey.output);
      const StreamResult b = sealInPieces(library.get(), payload, pieces);
      EXPECT_EQ(b.status, QUARN_OK);
      EXPECT_BYTES_EQ(b.output, underLibrary.output);
    }
  }
}

TEST_F(StreamTest, OpenerGivesThePayloadOfOneOpen) {
  std::mt19937 rng(21);
  const KeyPtr key = makeKey(kKey);
  const KeyPtr library = libraryKeyObject();
  for (size_t n : payloadLengths(rng)) {
    SCOPED_TRACE("payload " + std::to_string(n));
    const Bytes payload = randomBytes(n, rng);
    const StreamResult sealed = sealWhole(key.get(), payload);
    const StreamResult whole = openWhole(key.get(), sealed.output);
    ASSERT_EQ(whole.status, QUARN_OK);
    ASSERT_BYTES_EQ(whole.output, payload);
    expectOpensAsOneCall(key.get(), sealed.output, whole, kKey, rng);

    const StreamResult viaLibrary = sealWithLibraryKey(payload);
    const StreamResult opened = openWithLibraryKey(viaLibrary.output);
    ASSERT_EQ(opened.status, QUARN_OK);
    EXPECT_EQ(openWhole(library.get(), viaLibrary.output), opened);
    expectOpensAsOneCall(library.get(), viaLibrary.output, opened, kLibraryKey,
                         rng);
  }
}

// A sealer told the length only by the payload's end writes the bytes of
// one seal but for the two blocks that hold the length field, with which
// the output opens nowhere; once its length blocks are written over them,
// they are the seal's. A sealer told the length up front gives the blocks
// it wrote.
TEST_F(StreamTest, UnsizedSealerGivesOneSealOnceItsLengthBlocksAreIn) {
  std::mt19937 rng(28);
  const KeyPtr key = makeKey(kKey);
  const auto lengthBlocksOf = [](const Bytes& container) {
    return Bytes(container.begin() + 128, container.begin() + 160);
  };
  for (size_t n : payloadLengths(rng)) {
    SCOPED_TRACE("payload " + std::to_string(n));
    const Bytes payload = randomBytes(n, rng);
    const Bytes whole = sealWhole(key.get(), payload).output;
    for (const auto& pieces : splitsOf(n, rng)) {
      SCOPED_TRACE("pieces " + describe(pieces));
      Bytes written;
      const StreamResult r =
          sealUnsizedInPieces(key.get(), payload, pieces, &written);
      EXPECT_EQ(r.breach, "");
      ASSERT_EQ(r.status, QUARN_OK);
      EXPECT_BYTES_EQ(r.output, whole);
      ASSERT_EQ(written.size(), whole.size());
      EXPECT_NE(lengthBlocksOf(written), lengthBlocksOf(whole));
      std::copy(whole.begin() + 128, whole.begin() + 160,
                written.begin() + 128);
      EXPECT_BYTES_EQ(written, whole);
    }
    Bytes asWritten;
    sealUnsizedInPieces(key.get(), payload, {n}, &asWritten);
    EXPECT_EQ(openWhole(key.get(), asWritten).status, QUARN_REJECTED);
    EXPECT_EQ(openInPieces(key.get(), asWritten, {160}).status, QUARN_REJECTED);

    quarn::Sealer sized(quarn::Key(kKey), n);
    Bytes container;
    sized.update(payload.data(), n, container);
    sized.finish(container);
    uint64_t offset = 0;
    EXPECT_BYTES_EQ(sized.lengthBlocks(offset), lengthBlocksOf(whole));
    EXPECT_EQ(offset, 128u);
  }
  const Bytes payload = randomBytes(1000, rng);
  const KeyPtr library = libraryKeyObject();
  EXPECT_EQ(sealUnsizedInPieces(library.get(), payload, {1000}),
            sealWithLibraryKey(payload));
}

// An unsized sealer takes the largest payload and no byte more: a piece
// past it is refused before a byte of it is read (from a mapping whose
// untouched pages cost nothing) and fails the sealer for good. Its length
// blocks come only after its finish.
TEST_F(StreamTest, UnsizedSealerEndsAtTheLargestPayload) {
  const KeyPtr key = makeKey(kKey);
  const uint64_t tooLong = QUARN_MAX_PAYLOAD + 1;
  void* map = mmap(nullptr, tooLong, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto* big = static_cast<const Byte*>(map);
  Bytes out(400, 0xa5);
  uint64_t n = 0x5eed, offset = 0x5eed;
  for (const uint64_t first : {uint64_t{0}, uint64_t{100}}) {
    SCOPED_TRACE(first);
    quarn_sealer* sealer = nullptr;
    ASSERT_EQ(quarn_sealer_new_unsized(key.get(), &sealer), QUARN_OK);
    EXPECT_EQ(
        quarn_sealer_length_blocks(sealer, out.data(), out.size(), &n, &offset),
        QUARN_INCOMPLETE);
    ASSERT_EQ(
        quarn_sealer_update(sealer, big, first, out.data(), out.size(), &n),
        QUARN_OK);
    n = 0x5eed;
    const Bytes before = out;
    EXPECT_EQ(quarn_sealer_update(sealer, big + first, tooLong - first,
                                  out.data(), out.size(), &n),
              QUARN_TOO_LARGE);
    EXPECT_EQ(quarn_sealer_update(sealer, big, 1, out.data(), out.size(), &n),
              QUARN_TOO_LARGE);
    EXPECT_EQ(quarn_sealer_finish(sealer, out.data(), out.size(), &n),
              QUARN_TOO_LARGE);
    EXPECT_EQ(
        quarn_sealer_length_blocks(sealer, out.data(), out.size(), &n, &offset),
        QUARN_TOO_LARGE);
    EXPECT_EQ(n, 0x5eedu);
    EXPECT_EQ(offset, 0x5eedu);
    EXPECT_EQ(out, before);
    quarn_sealer_free(sealer);
  }
  munmap(map, tooLong);

  quarn_sealer* sealer = nullptr;
  ASSERT_EQ(quarn_sealer_new_unsized(key.get(), &sealer), QUARN_OK);
  ASSERT_EQ(quarn_sealer_finish(sealer, out.data(), out.size(), &n), QUARN_OK);
  EXPECT_EQ(quarn_sealer_length_blocks(sealer, nullptr, 0, &n, &offset),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, uint64_t{QUARN_SEALER_LENGTH_BLOCKS_MAX});
  EXPECT_EQ(offset, 0x5eedu);
  quarn_sealer_free(sealer);
}

// What no seal makes, and a stream still has to judge as one open does: a
// container cut short (also within a block), lengthened (whole blocks are
// allowed, the rest is not), under another key, with another tag, and with
// payload length fields around what the container holds.
TEST_F(StreamTest, OpenerRefusesWhatOneOpenRefuses) {
  std::mt19937 rng(22);
  const KeyPtr key = makeKey(kKey);
  for (size_t n : {0, 5, 12, 13, 40, 3000, 5000}) {
    SCOPED_TRACE("payload " + std::to_string(n));
    const Bytes payload = randomBytes(n, rng);
    const Bytes sealed = sealWhole(key.get(), payload).output;
    std::vector<Bytes> containers;
    for (size_t cut :
         {size_t{0}, size_t{1}, size_t{16}, size_t{147}, size_t{148},
          size_t{159}, size_t{160}, size_t{161}, sealed.size() - 17,
          sealed.size() - 16, sealed.size() - 1})
      if (cut < sealed.size())
        containers.emplace_back(sealed.begin(), sealed.begin() + cut);
    for (size_t extra : {1, 15, 16, 17, 48}) {
      Bytes longer = sealed;
      const Bytes tail = randomBytes(extra, rng);
      longer.insert(longer.end(), tail.begin(), tail.end());
      containers.push_back(longer);
    }
    const Bytes body(sealed.size() - quarn_test::kPayloadAt, 0x30);
    const uint64_t room = body.size();
    for (uint64_t field : {uint64_t{0}, uint64_t{n}, room, room + 1,
                           uint64_t{QUARN_MAX_PAYLOAD} + 1, UINT64_MAX})
      containers.push_back(quarn_test::encryptPlaintext(
          quarn_test::plaintextOf("v03", field, body), kKey));
    containers.push_back(quarn_test::encryptPlaintext(
        quarn_test::plaintextOf("v04", n, body), kKey));
    containers.push_back(
        quarn_test::encryptPlaintext(quarn_test::plaintextOf("v03", n, body),
                                     Bytes(16, 0x5a)));  // another key
    for (const Bytes& container : containers) {
      SCOPED_TRACE("container of " + std::to_string(container.size()));
      expectOpensAsOneCall(key.get(), container,
                           openWhole(key.get(), container), kKey, rng);
    }
  }
}

// One block more than the largest container, fed to an opener from a
// mapping whose untouched pages cost nothing: after the head, the second
// piece is refused on its length alone, without a byte of it read.
TEST_F(StreamTest, OpenerRefusesMoreThanTheLargestContainer) {
  const KeyPtr key = makeKey(kKey);
  const uint64_t tooLong = quarn_test::kLargestContainer + 16;
  void* map = mmap(nullptr, tooLong, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* big = static_cast<Byte*>(map);
  const Bytes head = sealWhole(key.get(), Bytes(12, 7)).output;  // 160 bytes
  std::copy(head.begin(), head.end(), big);
  quarn_opener* opener = nullptr;
  ASSERT_EQ(quarn_opener_new(key.get(), &opener), QUARN_OK);
  Bytes out(QUARN_OPENER_UPDATE_MAX(160));
  uint64_t n = 0;
  ASSERT_EQ(quarn_opener_update(opener, big, 160, out.data(), out.size(), &n),
            QUARN_OK);
  EXPECT_EQ(n, 12u);
  EXPECT_EQ(
      quarn_opener_update(opener, big + 160, tooLong - 160, nullptr, 0, &n),
      QUARN_REJECTED);
  EXPECT_EQ(quarn_opener_finish(opener), QUARN_REJECTED);
  quarn_opener_free(opener);
  munmap(map, tooLong);
}

// A short output refuses the piece and takes nothing: the size needed is
// exact, and a retry with it gives the same bytes as a stream with room.
TEST_F(StreamTest, ShortOutputsTakeNothingAndGiveTheSizeNeeded) {
  const KeyPtr key = makeKey(kKey);
  const Bytes payload = randomBytes(1000, 23);
  const Bytes sealed = sealWhole(key.get(), payload).output;
  const std::vector<size_t> pieces = {3, 150, 200, 0, 647};

  quarn_sealer* sealer = nullptr;
  ASSERT_EQ(quarn_sealer_new(key.get(), payload.size(), &sealer), QUARN_OK);
  Bytes out;
  size_t at = 0;
  for (size_t len : pieces) {
    uint64_t needed = 0x5eed;
    const int status = quarn_sealer_update(sealer, payload.data() + at, len,
                                           nullptr, 0, &needed);
    if (status == QUARN_OK) {  // nothing to write: the piece is taken
      EXPECT_EQ(needed, 0u);
      at += len;
      continue;
    }
    ASSERT_EQ(status, QUARN_BUFFER_TOO_SMALL);
    Bytes room(needed + 1, 0xa5);
    uint64_t written = 0x5eed;
    EXPECT_EQ(quarn_sealer_update(sealer, payload.data() + at, len, room.data(),
                                  needed - 1, &written),
              QUARN_BUFFER_TOO_SMALL);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(room, Bytes(needed + 1, 0xa5));
    ASSERT_EQ(quarn_sealer_update(sealer, payload.data() + at, len, room.data(),
                                  needed, &written),
              QUARN_OK);
    EXPECT_EQ(written, needed);
    EXPECT_EQ(room[needed], 0xa5);
    out.insert(out.end(), room.begin(), room.begin() + written);
    at += len;
  }
  uint64_t needed = 0;
  EXPECT_EQ(quarn_sealer_finish(sealer, nullptr, 0, &needed),
            QUARN_BUFFER_TOO_SMALL);
  Bytes last(needed);
  ASSERT_EQ(quarn_sealer_finish(sealer, last.data(), needed, &needed),
            QUARN_OK);
  out.insert(out.end(), last.begin(), last.end());
  quarn_sealer_free(sealer);
  EXPECT_BYTES_EQ(out, sealed);

  quarn_opener* opener = nullptr;
  ASSERT_EQ(quarn_opener_new(key.get(), &opener), QUARN_OK);
  Bytes opened;
  at = 0;
  for (size_t len : std::vector<size_t>{100, 100, 37, 500, 415}) {
    uint64_t needed = 0x5eed;
    const int status = quarn_opener_update(opener, sealed.data() + at, len,
                                           nullptr, 0, &needed);
    if (status == QUARN_OK) {  // nothing to write: the piece is taken
      EXPECT_EQ(needed, 0u);
      at += len;
      continue;
    }
    ASSERT_EQ(status, QUARN_BUFFER_TOO_SMALL);
    Bytes room(needed);
    uint64_t written = 0;
    ASSERT_EQ(quarn_opener_update(opener, sealed.data() + at, len, room.data(),
                                  needed, &written),
              QUARN_OK);
    EXPECT_EQ(written, needed);
    opened.insert(opened.end(), room.begin(), room.end());
    at += len;
  }
  EXPECT_EQ(quarn_opener_finish(opener), QUARN_OK);
  quarn_opener_free(opener);
  EXPECT_BYTES_EQ(opened, payload);
}

// A piece whose output overlaps it is copied aside first: the stream of one
// buffer, output written where the input was, gives the same bytes.
TEST_F(StreamTest, PiecesMayOverlapTheirOutput) {
  const KeyPtr key = makeKey(kKey);
  const Bytes payload = randomBytes(5000, 24);
  const Bytes sealed = sealWhole(key.get(), payload).output;
  for (long offset : {0L, 8L, -8L, 148L, -160L}) {
    SCOPED_TRACE(offset);
    const size_t margin = 200, piece = 1000;
    quarn_sealer* sealer = nullptr;
    ASSERT_EQ(quarn_sealer_new(key.get(), payload.size(), &sealer), QUARN_OK);
    Bytes out;
    for (size_t at = 0; at < payload.size(); at += piece) {
      Bytes arena(margin + piece + 2 * margin, 0);
      Byte* in = arena.data() + margin;
      std::copy(payload.begin() + at, payload.begin() + at + piece, in);
      uint64_t n = 0;
      ASSERT_EQ(quarn_sealer_update(sealer, in, piece, in + offset,
                                    piece + margin, &n),
                QUARN_OK);
      out.insert(out.end(), in + offset, in + offset + n);
    }
    Bytes last(160);
    uint64_t n = 0;
    ASSERT_EQ(quarn_sealer_finish(sealer, last.data(), last.size(), &n),
              QUARN_OK);
    out.insert(out.end(), last.begin(), last.begin() + n);
    quarn_sealer_free(sealer);
    EXPECT_BYTES_EQ(out, sealed);

    quarn_opener* opener = nullptr;
    ASSERT_EQ(quarn_opener_new(key.get(), &opener), QUARN_OK);
    Bytes opened;
    for (size_t at = 0; at < sealed.size(); at += piece) {
      const size_t len = std::min(piece, sealed.size() - at);
      Bytes arena(margin + piece + 2 * margin, 0);
      Byte* in = arena.data() + margin;
      std::copy(sealed.begin() + at, sealed.begin() + at + len, in);
      ASSERT_EQ(
          quarn_opener_update(opener, in, len, in + offset, piece + margin, &n),
          QUARN_OK);
      opened.insert(opened.end(), in + offset, in + offset + n);
    }
    EXPECT_EQ(quarn_opener_finish(opener), QUARN_OK);
    quarn_opener_free(opener);
    EXPECT_BYTES_EQ(opened, payload);
  }
}

// A sealer holds its caller to the declared length: one byte too many, or
// too few at the end, fails it for good with QUARN_LENGTH_MISMATCH and
// nothing more written; a finished stream takes nothing more.
TEST_F(StreamTest, DeclaredLengthsAndTheEndOfAStream) {
  const KeyPtr key = makeKey(kKey);
  const Bytes payload = randomBytes(100, 25);
  const struct {
    const char* what;
    uint64_t declared;
    std::vector<size_t> pieces;
  } cases[] = {
      {"one byte more in the last piece", 99, {50, 50}},
      {"one byte more in one piece", 99, {100}},
      {"a piece after the end", 50, {50, 1}},
      {"one byte fewer", 101, {100}},
      {"nothing of a declared payload", 100, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StreamResult r =
        sealInPieces(key.get(), payload, c.pieces, c.declared);
    EXPECT_EQ(r.status, QUARN_LENGTH_MISMATCH);
    EXPECT_EQ(r.breach, "");
  }
  // Failed for good: the right bytes afterwards are refused too.
  quarn_sealer* sealer = nullptr;
  ASSERT_EQ(quarn_sealer_new(key.get(), 10, &sealer), QUARN_OK);
  Bytes out(400, 0xa5);
  uint64_t n = 0x5eed;
  EXPECT_EQ(quarn_sealer_update(sealer, payload.data(), 11, out.data(),
                                out.size(), &n),
            QUARN_LENGTH_MISMATCH);
  EXPECT_EQ(quarn_sealer_update(sealer, payload.data(), 10, out.data(),
                                out.size(), &n),
            QUARN_LENGTH_MISMATCH);
  EXPECT_EQ(quarn_sealer_finish(sealer, out.data(), out.size(), &n),
            QUARN_LENGTH_MISMATCH);
  EXPECT_EQ(n, 0x5eedu);
  EXPECT_EQ(out, Bytes(400, 0xa5));
  quarn_sealer_free(sealer);

  // Finished: more of anything is QUARN_FINISHED.
  ASSERT_EQ(quarn_sealer_new(key.get(), 0, &sealer), QUARN_OK);
  ASSERT_EQ(quarn_sealer_finish(sealer, out.data(), out.size(), &n), QUARN_OK);
  EXPECT_EQ(n, 160u);
  EXPECT_EQ(quarn_sealer_update(sealer, payload.data(), 0, out.data(),
                                out.size(), &n),
            QUARN_FINISHED);
  EXPECT_EQ(quarn_sealer_finish(sealer, out.data(), out.size(), &n),
            QUARN_FINISHED);
  quarn_sealer_free(sealer);

  quarn_opener* opener = nullptr;
  ASSERT_EQ(quarn_opener_new(key.get(), &opener), QUARN_OK);
  const Bytes sealed = sealWhole(key.get(), payload).output;
  ASSERT_EQ(quarn_opener_update(opener, sealed.data(), sealed.size(),
                                out.data(), out.size(), &n),
            QUARN_OK);
  ASSERT_EQ(quarn_opener_finish(opener), QUARN_OK);
  EXPECT_EQ(quarn_opener_finish(opener), QUARN_FINISHED);
  EXPECT_EQ(quarn_opener_update(opener, sealed.data(), 16, out.data(),
                                out.size(), &n),
            QUARN_FINISHED);
  uint64_t length = 0;
  EXPECT_EQ(quarn_opener_payload_length(opener, &length), QUARN_OK);
  EXPECT_EQ(length, 100u);
  quarn_opener_free(opener);

  // A rejected head fails the opener for good.
  ASSERT_EQ(quarn_opener_new(key.get(), &opener), QUARN_OK);
  const Bytes noise(160, 0x41);
  EXPECT_EQ(quarn_opener_update(opener, noise.data(), noise.size(), out.data(),
                                out.size(), &n),
            QUARN_REJECTED);
  EXPECT_EQ(quarn_opener_payload_length(opener, &length), QUARN_REJECTED);
  EXPECT_EQ(
      quarn_opener_update(opener, sealed.data(), 0, out.data(), out.size(), &n),
      QUARN_REJECTED);
  EXPECT_EQ(quarn_opener_finish(opener), QUARN_REJECTED);
  quarn_opener_free(opener);
}

// A key object is the key it was made from, whatever happens to the library
// key later; a stream is its key's copy, so the key may go first.
TEST_F(StreamTest, KeysAndStreamsKeepTheirOwnCopies) {
  const Bytes payload = randomBytes(300, 26);
  const KeyPtr snapshot = libraryKeyObject();
  const StreamResult before = sealWithLibraryKey(payload);
  ASSERT_EQ(set_library_key(kKey), QUARN_OK);
  EXPECT_EQ(sealWhole(snapshot.get(), payload), before);

  quarn_key* key = nullptr;
  ASSERT_EQ(quarn_key_new(kKey.data(), kKey.size(), &key), QUARN_OK);
  quarn_sealer* sealer = nullptr;
  ASSERT_EQ(quarn_sealer_new(key, payload.size(), &sealer), QUARN_OK);
  quarn_opener* opener = nullptr;
  ASSERT_EQ(quarn_opener_new(key, &opener), QUARN_OK);
  const Bytes expected = sealWhole(key, payload).output;
  quarn_key_free(key);
  Bytes out(QUARN_SEALER_UPDATE_MAX(300) + QUARN_SEALER_FINISH_MAX);
  uint64_t a = 0, b = 0;
  ASSERT_EQ(quarn_sealer_update(sealer, payload.data(), payload.size(),
                                out.data(), out.size(), &a),
            QUARN_OK);
  ASSERT_EQ(quarn_sealer_finish(sealer, out.data() + a, out.size() - a, &b),
            QUARN_OK);
  out.resize(a + b);
  EXPECT_BYTES_EQ(out, expected);
  Bytes opened(300 + 15);
  ASSERT_EQ(quarn_opener_update(opener, expected.data(), expected.size(),
                                opened.data(), opened.size(), &a),
            QUARN_OK);
  EXPECT_EQ(quarn_opener_finish(opener), QUARN_OK);
  opened.resize(a);
  EXPECT_BYTES_EQ(opened, payload);
  quarn_sealer_free(sealer);
  quarn_opener_free(opener);

  // No library key: nothing to copy.
  quarn_test::forgetLibraryKey();
  unsetenv("QUARN_KEY_FILE");
  quarn_key* const untouched = reinterpret_cast<quarn_key*>(uintptr_t{0x5eed});
  quarn_key* none = untouched;
  EXPECT_EQ(quarn_key_from_library(&none), QUARN_NO_KEY);
  EXPECT_EQ(none, untouched);
}

// The C++ types over the same functions.
TEST_F(StreamTest, CppTypesGiveTheBytesOfTheCFunctions) {
  const quarn::Key key(kKey);
  const Bytes payload = randomBytes(777, 27);
  const Bytes sealed = key.seal(payload);
  EXPECT_TRUE(quarn_test::isSealOf(sealed, payload, kKey));
  EXPECT_BYTES_EQ(key.open(sealed), payload);

  quarn::Sealer sealer(key, payload.size());
  Bytes streamed;
  sealer.update(payload.data(), 100, streamed);
  sealer.update(payload.data() + 100, payload.size() - 100, streamed);
  sealer.finish(streamed);
  EXPECT_BYTES_EQ(streamed, sealed);

  quarn::Opener opener(key);
  Bytes opened;
  opener.update(sealed.data(), 150, opened);
  EXPECT_FALSE(opener.payloadLength().has_value());
  opener.update(sealed.data() + 150, sealed.size() - 150, opened);
  EXPECT_EQ(opener.payloadLength(), std::optional<uint64_t>(777));
  opener.finish();
  EXPECT_BYTES_EQ(opened, payload);

  EXPECT_EQ(quarn::Key::fromLibrary().seal(payload),
            sealWithLibraryKey(payload).output);
  try {
    quarn::Key tooShort(kKey.data(), 15);
    ADD_FAILURE() << "a 15-byte key was taken";
  } catch (const quarn::Error& e) {
    EXPECT_EQ(e.status(), QUARN_BAD_KEY_LENGTH);
    EXPECT_STREQ(e.what(), quarn_status_string(QUARN_BAD_KEY_LENGTH));
  }
  quarn::Opener cut(key);
  Bytes partial;
  cut.update(sealed.data(), sealed.size() - 16, partial);
  try {
    cut.finish();
    ADD_FAILURE() << "a cut container was finished";
  } catch (const quarn::Error& e) {
    EXPECT_EQ(e.status(), QUARN_REJECTED);
  }
  EXPECT_THROW(quarn::Sealer(key, QUARN_MAX_PAYLOAD + 1), quarn::Error);

  quarn::Sealer unsized = quarn::Sealer::unsized(key);
  Bytes written;
  unsized.update(payload.data(), payload.size(), written);
  unsized.finish(written);
  uint64_t offset = 0;
  const Bytes blocks = unsized.lengthBlocks(offset);
  std::copy(blocks.begin(), blocks.end(), written.begin() + offset);
  EXPECT_BYTES_EQ(written, sealed);
}

}  // namespace
