// SPDX-License-Identifier: BSD-2-Clause
// SHA256 hasher: FIPS 180-4 known answers, the final-block boundaries, the
// length field, streaming in pieces, digest reads that change nothing, the
// one-shot operators and copies. Everything here runs on whichever block
// kernel the CPU selects.
#include "sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bytes.h"
#include "classes/sha256_internal.h"
#include "kernels/sha256/sha256_kernels.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::randomBytes;
using quarn_test::toHex;

const char kEmptyDigest[] =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const char kAbcDigest[] =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// n bytes "abc...zabc...", so every boundary case has a distinct message.
std::string alphabetRun(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string digestByAdd(const void* data, size_t n) {
  SHA256 h;
  h.add(data, n);
  return h.getHash();
}

std::string digestByAdd(const std::string& s) {
  return digestByAdd(s.data(), s.size());
}

// Everything an operation could change, to compare before and after.
struct Observable {
  uint64_t numBytes;
  size_t bufferSize;
  std::string waiting;
  std::array<uint32_t, 8> hash;

  explicit Observable(const SHA256& h)
      : numBytes(SHA256Internal::numBytes(h)),
        bufferSize(SHA256Internal::bufferSize(h)),
        waiting(reinterpret_cast<const char*>(SHA256Internal::buffer(h)),
                SHA256Internal::bufferSize(h)),
        hash(SHA256Internal::hashState(h)) {}

  bool operator==(const Observable& o) const {
    return numBytes == o.numBytes && bufferSize == o.bufferSize &&
           waiting == o.waiting && hash == o.hash;
  }
};

// FIPS 180-4 / NIST CSRC examples for SHA-256.
struct KnownAnswer {
  const char* name;
  std::string message;
  const char* digest;
};

const KnownAnswer kNistExamples[] = {
    {"empty", "", kEmptyDigest},
    {"one block \"abc\"", "abc", kAbcDigest},
    {"two blocks, 448 bits",
     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"one million 'a'", std::string(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(SHA256KnownAnswer, NistExamples) {
  for (const KnownAnswer& k : kNistExamples) {
    SCOPED_TRACE(k.name);
    SHA256 h;
    EXPECT_EQ(h(k.message), k.digest);
    EXPECT_EQ(h(k.message.data(), k.message.size()), k.digest);
    EXPECT_EQ(digestByAdd(k.message), k.digest);
  }
}

TEST(SHA256KnownAnswer, EveryWayToTheEmptyMessage) {
  SHA256 fresh;
  EXPECT_EQ(fresh.getHash(), kEmptyDigest);

  SHA256 h;
  h.add("abc", 3);
  h.reset();
  EXPECT_EQ(h.getHash(), kEmptyDigest);

  h.add(nullptr, 0);
  EXPECT_EQ(h.getHash(), kEmptyDigest);
  EXPECT_EQ(h(nullptr, 0), kEmptyDigest);
  EXPECT_EQ(h(std::string()), kEmptyDigest);
}

// Sizes around the block boundary: where the bytes wait after add, and
// where the marker and the length field land in the final block(s). The
// digests come from coreutils sha256sum over alphabetRun(size).
struct BoundaryCase {
  size_t size;
  uint64_t compressedByAdd;  // m_numBytes after add
  size_t waiting;            // m_bufferSize after add
  bool lengthInFirstBlock;   // one final block, else two
  const char* digest;
};

const BoundaryCase kBoundaryCases[] = {
    {55, 0, 55, true,
     "595615dbe4f0f407ae397d08b4c2cb870cb9b0e11937416f950c5160acf9c005"},
    {56, 0, 56, false,
     "784f623b787495078e93ff28a25b581df0584055a7e71d8cd90c454716b92f51"},
    {63, 0, 63, false,
     "5ca3e1ef5207490eac01a795e5cc94d59582a5118bf9534665c8668d87aa647c"},
    {64, 64, 0, true,
     "2fcd5a0d60e4c941381fcc4e00a4bf8be422c3ddfafb93c809e8d1e2bfffae8e"},
    {65, 64, 1, true,
     "1b3cd1877ab2f2f19f7be001722554f336cb799df0329de0bb4c118dc6abc06d"},
};

TEST(SHA256Boundaries, StateAfterAddAndFinalBlockLayout) {
  for (const BoundaryCase& c : kBoundaryCases) {
    SCOPED_TRACE(c.size);
    const std::string message = alphabetRun(c.size);
    SHA256 h;
    h.add(message.data(), message.size());
    EXPECT_EQ(SHA256Internal::numBytes(h), c.compressedByAdd);
    ASSERT_EQ(SHA256Internal::bufferSize(h), c.waiting);

    EXPECT_EQ(h.getHash(), c.digest);

    // The scratch bytes of m_buffer keep the first final block.
    const uint8_t* block = SHA256Internal::buffer(h);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), c.waiting),
              message.substr(c.compressedByAdd));
    EXPECT_EQ(block[c.waiting], 0x80);
    const size_t zerosEnd = c.lengthInFirstBlock ? 56 : 64;
    for (size_t i = c.waiting + 1; i < zerosEnd; ++i)
      EXPECT_EQ(block[i], 0) << "byte " << i;
    if (c.lengthInFirstBlock) {
      const uint64_t bits = c.size * 8;
      for (int i = 0; i < 8; ++i)
        EXPECT_EQ(block[56 + i], static_cast<uint8_t>(bits >> (56 - 8 * i)))
            << "length byte " << i;
    }
  }
}

// FIPS 180-4 stops at 2^64 bits; beyond that the length field carries the
// bit count modulo 2^64 and nothing fails. The counter is set directly so
// the hash state is still H(0), as for a message of only the waiting bytes.
struct LengthLimitCase {
  uint64_t compressed;
  std::string waiting;
  uint8_t lengthField[8];
  const char* digest;  // nullptr: not known independently
};

const LengthLimitCase kLengthLimitCases[] = {
    {uint64_t{1} << 61, "", {0, 0, 0, 0, 0, 0, 0, 0}, kEmptyDigest},
    {uint64_t{1} << 61, "abc", {0, 0, 0, 0, 0, 0, 0, 24}, kAbcDigest},
    {~uint64_t{63},  // (2^64 - 61) * 8 bits modulo 2^64 is 2^64 - 488
     "abc",
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xfe, 0x18},
     nullptr},
};

TEST(SHA256Boundaries, LengthFieldIsBitCountModulo2To64) {
  for (const LengthLimitCase& c : kLengthLimitCases) {
    SCOPED_TRACE(c.compressed);
    SHA256 h;
    h.add(c.waiting.data(), c.waiting.size());
    SHA256Internal::setNumBytes(h, c.compressed);
    const std::string digest = h.getHash();
    if (c.digest) {
      EXPECT_EQ(digest, c.digest);
    }
    const uint8_t* block = SHA256Internal::buffer(h);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(block[56 + i], c.lengthField[i]) << "length byte " << i;
  }
}

// One message fed in many ways must hash as one add of the whole.
struct PieceCase {
  const char* name;
  size_t storageOffset;            // where the message lies: odd addresses
  std::vector<size_t> pieceCycle;  // piece sizes, repeated until the end
};

const PieceCase kPieceCases[] = {
    {"byte by byte", 0, {1}},
    {"with zero-length pieces", 0, {0, 1, 0, 0, 7}},
    {"straddling block boundaries", 0, {63, 2, 61, 66, 1, 127}},
    {"exact blocks at an odd address", 1, {64}},
    {"long pieces at odd addresses", 3, {65, 129, 200}},
    {"head, then whole blocks from an odd address", 1, {1, 128, 255}},
};

TEST(SHA256Streaming, PiecesHashLikeOneAdd) {
  const Bytes message = randomBytes(1000, 1);
  const std::string expected = digestByAdd(message.data(), message.size());

  for (const PieceCase& c : kPieceCases) {
    SCOPED_TRACE(c.name);
    Bytes storage(c.storageOffset + message.size());
    std::copy(message.begin(), message.end(),
              storage.begin() + c.storageOffset);
    const unsigned char* p = storage.data() + c.storageOffset;

    SHA256 h;
    size_t done = 0;
    for (size_t i = 0; done < message.size(); ++i) {
      const size_t piece = std::min(c.pieceCycle[i % c.pieceCycle.size()],
                                    message.size() - done);
      h.add(p + done, piece);
      done += piece;
    }
    EXPECT_EQ(h.getHash(), expected);
  }
}

TEST(SHA256Streaming, DigestReadsChangeNothingAndTheMessageContinues) {
  const Bytes message = randomBytes(230, 2);
  SHA256 h;
  h.add(message.data(), 100);
  const Observable before(h);

  unsigned char first[SHA256::HashBytes], second[SHA256::HashBytes];
  h.getHash(first);
  EXPECT_TRUE(Observable(h) == before);
  h.getHash(second);
  EXPECT_EQ(toHex(first, sizeof first), toHex(second, sizeof second));
  EXPECT_EQ(h.getHash(), toHex(first, sizeof first));
  EXPECT_TRUE(Observable(h) == before);
  EXPECT_EQ(toHex(first, sizeof first), digestByAdd(message.data(), 100));

  h.add(message.data() + 100, message.size() - 100);
  EXPECT_EQ(h.getHash(), digestByAdd(message.data(), message.size()));
}

// Digests of messages of growing length until every byte value has stood in
// one, so that each of the 256 bytes is shown to give its two characters.
TEST(SHA256Streaming, TextDigestIsLowercaseHexOfRawDigest) {
  bool seen[256] = {};
  size_t unseen = 256;
  for (size_t n = 0; n < 1000 && unseen > 0; ++n) {
    SCOPED_TRACE(n);
    const Bytes message = randomBytes(n, 3);
    SHA256 h;
    h.add(message.data(), message.size());
    unsigned char raw[SHA256::HashBytes];
    h.getHash(raw);
    ASSERT_EQ(h.getHash(), toHex(raw, sizeof raw));
    for (unsigned char b : raw)
      if (!seen[b]) seen[b] = true, --unseen;
  }
  EXPECT_EQ(unseen, 0u);
}

TEST(SHA256Streaming, CopyContinuesIndependently) {
  const std::string prefix = alphabetRun(70);  // one block and six waiting
  SHA256 original;
  original.add(prefix.data(), prefix.size());
  SHA256 copy = original;

  original.add("left", 4);
  copy.add("right", 5);
  EXPECT_EQ(original.getHash(), digestByAdd(prefix + "left"));
  EXPECT_EQ(copy.getHash(), digestByAdd(prefix + "right"));
}

TEST(SHA256OneShot, DiscardsTheEarlierMessageAndAddExtendsTheNewOne) {
  const Bytes junk = randomBytes(150, 4);
  SHA256 h;
  h.add(junk.data(), junk.size());
  EXPECT_EQ(h(std::string("abc")), kAbcDigest);
  h.add("def", 3);
  EXPECT_EQ(h.getHash(), digestByAdd("abcdef"));

  h.add(junk.data(), junk.size());
  EXPECT_EQ(h("abc", 3), kAbcDigest);
  h.add("def", 3);
  EXPECT_EQ(h.getHash(), digestByAdd("abcdef"));
}

TEST(SHA256OneShot, TextWithZeroBytesHashesEveryByte) {
  const std::string text("a\0b", 3);
  SHA256 h;
  // coreutils: printf 'a\0b' | sha256sum
  EXPECT_EQ(h(text),
            "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138");
  EXPECT_NE(h(text), h(std::string("a")));
}

// The lengths 0 to 200 cover every count of waiting bytes with zero, one
// and two compressed blocks in front; coreutils sha256sum is the reference.
class SHA256AgainstCoreutils : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!quarn_test::haveCommand("sha256sum"))
      GTEST_SKIP() << "sha256sum not found";
  }

  // Writes every message to a file, runs sha256sum once on all of them and
  // returns its digests in order.
  std::vector<std::string> coreutilsDigests(
      const std::vector<Bytes>& messages) {
    std::string command = "sha256sum";
    for (size_t i = 0; i < messages.size(); ++i)
      command +=
          " " + dir_.write("m" + std::to_string(i),
                           std::string(messages[i].begin(), messages[i].end()));
    std::vector<std::string> digests;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return digests;
    char line[4096];
    while (std::fgets(line, sizeof line, out)) digests.emplace_back(line, 64);
    pclose(out);
    return digests;
  }

  quarn_test::TempDir dir_;
};

TEST_F(SHA256AgainstCoreutils, EveryLengthUpTo200AndSomeLongOnes) {
  std::vector<Bytes> messages;
  for (size_t n = 0; n <= 200; ++n) messages.push_back(randomBytes(n, 100 + n));
  for (size_t n : {1023, 4096 + 7, 100000})
    messages.push_back(randomBytes(n, 7));

  const std::vector<std::string> expected = coreutilsDigests(messages);
  ASSERT_EQ(expected.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i].size());
    EXPECT_EQ(digestByAdd(messages[i].data(), messages[i].size()), expected[i]);
  }
}

}  // namespace
