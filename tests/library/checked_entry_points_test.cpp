// SPDX-License-Identifier: BSD-2-Clause
// The helpers for callers and the capacity-checked entry points: the
// version, the status texts, the size helpers at the edges of the format,
// and quarn_seal / quarn_open against c_compress_image / c_decompress_image
// with exact, short and null outputs, without a key, in place and
// overlapping. Every failure is checked to leave the output and its length
// as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compressor.h"
#include "quarn_keys.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;
using quarn_test::forgetLibraryKey;
using quarn_test::randomBytes;

const Bytes kKey = {0x3c, 0x91, 0x5e, 0x07, 0xa8, 0x2d, 0xf4, 0x66,
                    0x1b, 0xc0, 0x79, 0x8e, 0x35, 0xd2, 0x4f, 0xea};
const Bytes kOtherKey = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr unsigned char kCanary = 0xa5;
constexpr uint64_t kUnsetLength = 0x5eed;
// Canary bytes behind every output buffer.
constexpr size_t kSlack = 32;

bool untouched(const Bytes& b, size_t from = 0) {
  return std::all_of(b.begin() + from, b.end(),
                     [](unsigned char x) { return x == kCanary; });
}

Bytes sealUnchecked(const Bytes& payload) {
  Bytes out(quarn_sealed_size(payload.size()));
  uint64_t outlen = 0;
  EXPECT_EQ(c_compress_image(const_cast<Byte*>(payload.data()), payload.size(),
                             out.data(), outlen),
            QUARN_OK);
  return out;
}

class CheckedEntryPointsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(set_library_key(kKey), QUARN_OK); }
  void TearDown() override { set_library_key(kKey); }
};

TEST(VersionTest, LibraryReportsTheVersionOfItsHeaders) {
  EXPECT_STREQ(quarn_version(), QUARN_VERSION_STRING);
  EXPECT_EQ(std::string(QUARN_VERSION_STRING),
            std::to_string(QUARN_VERSION_MAJOR) + "." +
                std::to_string(QUARN_VERSION_MINOR) + "." +
                std::to_string(QUARN_VERSION_PATCH));
}

TEST(StatusStringTest, EveryStatusHasItsOwnSentence) {
  const std::string unknown = quarn_status_string(1);
  std::set<std::string> texts;
  for (int status : quarn_test::kAllStatuses) {
    SCOPED_TRACE(status);
    const char* text = quarn_status_string(status);
    ASSERT_NE(text, nullptr);
    const std::string s = text;
    EXPECT_FALSE(s.empty());
    EXPECT_EQ(s.back(), '.');
    EXPECT_NE(s, unknown);
    texts.insert(s);
  }
  EXPECT_EQ(texts.size(), std::size(quarn_test::kAllStatuses));
  for (int value : {1, -1, -8, -21, INT_MIN, INT_MAX}) {
    ASSERT_NE(quarn_status_string(value), nullptr);
    EXPECT_EQ(quarn_status_string(value), unknown) << value;
  }
}

TEST(SizeTest, SealedSizeAtTheEdgesOfTheFormat) {
  const struct {
    uint64_t payload, container;
  } cases[] = {
      {0, 160},
      {12, 160},
      {13, 176},
      {QUARN_MAX_PAYLOAD, k4GiB - 16},
      {QUARN_MAX_PAYLOAD + 1, 0},
      {UINT64_MAX - 147, 0},  // 148 + n would wrap to 0
      {UINT64_MAX, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quarn_sealed_size(c.payload), c.container) << c.payload;
}

TEST(SizeTest, OpenedCapacityAtTheEdgesOfTheFormat) {
  const struct {
    uint64_t container, capacity;
  } cases[] = {
      {0, 0},
      {144, 0},
      {159, 0},
      {160, 12},
      {161, 0},
      {176, 28},
      {k4GiB - 16, QUARN_MAX_PAYLOAD},
      {k4GiB, 0},
      {k4GiB + 16, 0},
      {UINT64_MAX - 15, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quarn_opened_capacity(c.container), c.capacity) << c.container;
}

TEST(SizeTest, EveryContainerHoldsItsPayload) {
  for (uint64_t n = 0; n < 100; ++n) {
    const uint64_t sealed = quarn_sealed_size(n);
    EXPECT_GE(quarn_opened_capacity(sealed), n);
    EXPECT_LT(quarn_opened_capacity(sealed) - n, 16u);
  }
}

// Same container bytes and same payload as the unchecked entry points, with
// outputs of exactly the size needed; nothing written past them.
TEST_F(CheckedEntryPointsTest, SameBytesAsTheUncheckedEntryPoints) {
  for (size_t n : {0, 1, 12, 13, 1000, 70000}) {
    SCOPED_TRACE(n);
    const Bytes payload = randomBytes(n, static_cast<unsigned>(n) + 1);
    const Bytes reference = sealUnchecked(payload);

    Bytes sealed(reference.size() + kSlack, kCanary);
    uint64_t sealedLen = kUnsetLength;
    ASSERT_EQ(quarn_seal(payload.data(), n, sealed.data(), reference.size(),
                         &sealedLen),
              QUARN_OK);
    EXPECT_EQ(sealedLen, reference.size());
    EXPECT_TRUE(std::equal(reference.begin(), reference.end(), sealed.begin()));
    EXPECT_TRUE(untouched(sealed, reference.size()));

    Bytes opened(n + kSlack, kCanary);
    uint64_t openedLen = kUnsetLength;
    ASSERT_EQ(quarn_open(reference.data(), reference.size(), opened.data(), n,
                         &openedLen),
              QUARN_OK);
    EXPECT_EQ(openedLen, n);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), opened.begin()));
    EXPECT_TRUE(untouched(opened, n));
  }
}

// An open changes the payload's bytes of its output and nothing else,
// whatever room the caller gives past them: none, less than the rest of the
// block the payload ends in, exactly that, or more; small containers and
// large, the payload ending anywhere in its last block. The caller's bytes
// past the payload are its own (here a pattern, not one canary value,
// so that a byte put back in the wrong place shows).
TEST_F(CheckedEntryPointsTest, EveryCapacityChangesOnlyThePayloadsBytes) {
  quarn_key* key = nullptr;
  ASSERT_EQ(quarn_key_new(kKey.data(), kKey.size(), &key), QUARN_OK);
  for (size_t n : {0, 1, 11, 12, 13, 27, 28, 29, 1000, 1011, 1012, 1013, 4000,
                   70000, 70013}) {
    const Bytes payload = randomBytes(n, static_cast<unsigned>(n) + 3);
    const Bytes container = sealUnchecked(payload);
    const uint64_t blockEnd = container.size() - QUARN_CONTAINER_OVERHEAD;
    std::set<uint64_t> capacities = {n, blockEnd, blockEnd + 40};
    if (blockEnd > n) capacities.insert(blockEnd - 1);
    for (const uint64_t capacity : capacities) {
      for (const bool withKey : {false, true}) {
        SCOPED_TRACE(std::to_string(n) + " bytes, capacity " +
                     std::to_string(capacity) + (withKey ? ", key" : ""));
        Bytes out = randomBytes(capacity + kSlack, 99);
        const Bytes before = out;
        uint64_t outlen = kUnsetLength;
        const int status =
            withKey ? quarn_open_with(key, container.data(), container.size(),
                                      out.data(), capacity, &outlen)
                    : quarn_open(container.data(), container.size(), out.data(),
                                 capacity, &outlen);
        ASSERT_EQ(status, QUARN_OK);
        EXPECT_EQ(outlen, n);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
        EXPECT_TRUE(std::equal(out.begin() + n, out.end(), before.begin() + n));
      }
    }
    Bytes out = randomBytes(n + kSlack, 98);
    const Bytes before = out;
    uint64_t outlen = kUnsetLength;
    Bytes input = container;
    ASSERT_EQ(
        c_decompress_image(input.data(), input.size(), out.data(), outlen),
        QUARN_OK);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
    EXPECT_TRUE(std::equal(out.begin() + n, out.end(), before.begin() + n))
        << n << " bytes, c_decompress_image";
  }
  quarn_key_free(key);
}

// Capacities around the size needed; a null output counts as capacity 0,
// and with any other capacity is a null pointer that reports no size.
TEST_F(CheckedEntryPointsTest, CapacityDecidesAndShortOutputsStayUntouched) {
  const Bytes payload = randomBytes(13, 2);
  const Bytes container = sealUnchecked(payload);  // 176 bytes
  const uint64_t sealedSize = container.size();
  const struct {
    const char* what;
    bool nullOut;
    uint64_t capacity;
    int status;
  } sealCases[] = {
      {"exact", false, sealedSize, QUARN_OK},
      {"larger", false, sealedSize + 100, QUARN_OK},
      {"one short", false, sealedSize - 1, QUARN_BUFFER_TOO_SMALL},
      {"zero", false, 0, QUARN_BUFFER_TOO_SMALL},
      {"size query", true, 0, QUARN_BUFFER_TOO_SMALL},
      {"null with a capacity", true, sealedSize, QUARN_NULL_POINTER},
  };
  for (const auto& c : sealCases) {
    SCOPED_TRACE(c.what);
    Bytes out(sealedSize + 100 + kSlack, kCanary);
    uint64_t outlen = kUnsetLength;
    EXPECT_EQ(quarn_seal(payload.data(), payload.size(),
                         c.nullOut ? nullptr : out.data(), c.capacity, &outlen),
              c.status);
    EXPECT_EQ(outlen,
              c.status == QUARN_NULL_POINTER ? kUnsetLength : sealedSize);
    if (c.status == QUARN_OK) {
      EXPECT_TRUE(std::equal(container.begin(), container.end(), out.begin()));
    }
    EXPECT_TRUE(untouched(out, c.status == QUARN_OK ? sealedSize : 0));
  }

  // The payload is 13 bytes, though the container could hold 28.
  const struct {
    const char* what;
    bool nullOut;
    uint64_t capacity;
    int status;
  } openCases[] = {
      {"exact payload", false, 13, QUARN_OK},
      {"opened capacity", false, quarn_opened_capacity(sealedSize), QUARN_OK},
      {"one short", false, 12, QUARN_BUFFER_TOO_SMALL},
      {"size query", true, 0, QUARN_BUFFER_TOO_SMALL},
      {"null with a capacity", true, 13, QUARN_NULL_POINTER},
  };
  for (const auto& c : openCases) {
    SCOPED_TRACE(c.what);
    Bytes out(28 + kSlack, kCanary);
    uint64_t outlen = kUnsetLength;
    EXPECT_EQ(quarn_open(container.data(), sealedSize,
                         c.nullOut ? nullptr : out.data(), c.capacity, &outlen),
              c.status);
    EXPECT_EQ(outlen, c.status == QUARN_NULL_POINTER ? kUnsetLength : 13u);
    if (c.status == QUARN_OK) {
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
    }
    EXPECT_TRUE(untouched(out, c.status == QUARN_OK ? 13 : 0));
  }
}

TEST_F(CheckedEntryPointsTest, EmptyPayloadOpensIntoNothing) {
  const Bytes container = sealUnchecked({});
  uint64_t outlen = kUnsetLength;
  EXPECT_EQ(quarn_open(container.data(), container.size(), nullptr, 0, &outlen),
            QUARN_OK);
  EXPECT_EQ(outlen, 0u);
  Bytes out(160 + kSlack, kCanary);
  EXPECT_EQ(quarn_seal(nullptr, 0, out.data(), 160, &outlen), QUARN_OK);
  EXPECT_EQ(outlen, 160u);
  EXPECT_TRUE(std::equal(container.begin(), container.end(), out.begin()));
}

TEST_F(CheckedEntryPointsTest, NullLengthIsAllowed) {
  const Bytes payload = randomBytes(40, 3);
  Bytes sealed(quarn_sealed_size(40));
  ASSERT_EQ(
      quarn_seal(payload.data(), 40, sealed.data(), sealed.size(), nullptr),
      QUARN_OK);
  EXPECT_EQ(sealed, sealUnchecked(payload));
  Bytes opened(40);
  ASSERT_EQ(
      quarn_open(sealed.data(), sealed.size(), opened.data(), 40, nullptr),
      QUARN_OK);
  EXPECT_EQ(opened, payload);
  EXPECT_EQ(quarn_seal(payload.data(), 40, nullptr, 0, nullptr),
            QUARN_BUFFER_TOO_SMALL);
}

// A rejection reports no size, even to a size query, and writes nothing.
TEST_F(CheckedEntryPointsTest, RejectedContainersGiveNoSize) {
  const Bytes good = sealUnchecked(randomBytes(50, 4));  // 208 bytes
  Bytes longer = good;
  longer.push_back(0);
  const struct {
    const char* what;
    Bytes container;
  } cases[] = {
      {"empty", {}},
      {"144 bytes", Bytes(good.begin(), good.begin() + 144)},
      {"159 bytes", Bytes(good.begin(), good.begin() + 159)},
      {"161 bytes", Bytes(good.begin(), good.begin() + 161)},
      {"209 bytes", longer},
      {"noise", Bytes(208, 0x41)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool sizeQuery : {false, true}) {
      Bytes out(300, kCanary);
      uint64_t outlen = kUnsetLength;
      EXPECT_EQ(quarn_open(c.container.data(), c.container.size(),
                           sizeQuery ? nullptr : out.data(),
                           sizeQuery ? 0 : out.size(), &outlen),
                QUARN_REJECTED);
      EXPECT_EQ(outlen, kUnsetLength);
      EXPECT_TRUE(untouched(out));
    }
  }
  // Under another key the head decrypts to something else.
  ASSERT_EQ(set_library_key(kOtherKey), QUARN_OK);
  uint64_t outlen = kUnsetLength;
  EXPECT_EQ(quarn_open(good.data(), good.size(), nullptr, 0, &outlen),
            QUARN_REJECTED);
  EXPECT_EQ(outlen, kUnsetLength);
}

// The order of the checks: a payload above the limit is refused before any
// size is reported; a seal's size needs no key, an open's does.
TEST_F(CheckedEntryPointsTest, OrderOfTheChecks) {
  Byte dummy[1] = {0};
  uint64_t outlen = kUnsetLength;
  for (uint64_t len : {QUARN_MAX_PAYLOAD + 1, UINT64_MAX}) {
    EXPECT_EQ(quarn_seal(dummy, len, nullptr, 0, &outlen), QUARN_TOO_LARGE);
    EXPECT_EQ(quarn_seal(dummy, len, dummy, UINT64_MAX, &outlen),
              QUARN_TOO_LARGE);
  }
  EXPECT_EQ(outlen, kUnsetLength);
  // The largest payload needs no memory to be sized.
  EXPECT_EQ(quarn_seal(dummy, QUARN_MAX_PAYLOAD, nullptr, 0, &outlen),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(outlen, k4GiB - 16);

  const Bytes payload = randomBytes(20, 5);
  const Bytes container = sealUnchecked(payload);
  forgetLibraryKey();
  unsetenv("QUARN_KEY_FILE");
  outlen = kUnsetLength;
  EXPECT_EQ(quarn_seal(payload.data(), 20, nullptr, 0, &outlen),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(outlen, container.size());

  Bytes out(container.size() + kSlack, kCanary);
  outlen = kUnsetLength;
  EXPECT_EQ(quarn_seal(payload.data(), 20, out.data(), out.size(), &outlen),
            QUARN_NO_KEY);
  EXPECT_EQ(quarn_open(container.data(), container.size(), nullptr, 0, &outlen),
            QUARN_NO_KEY);
  EXPECT_EQ(quarn_open(container.data(), container.size(), out.data(),
                       out.size(), &outlen),
            QUARN_NO_KEY);
  EXPECT_EQ(outlen, kUnsetLength);
  EXPECT_TRUE(untouched(out));
  // A length no container has is refused before the key is looked for.
  EXPECT_EQ(quarn_open(container.data(), 161, out.data(), out.size(), &outlen),
            QUARN_REJECTED);
}

// One buffer holds the input and receives the output, at offsets on both
// sides, with the capacity from the output's start to the buffer's end.
TEST_F(CheckedEntryPointsTest, InPlaceAndOverlapping) {
  for (size_t n : {0, 13, 1000, 70000}) {
    const Bytes payload = randomBytes(n, 6);
    const Bytes container = sealUnchecked(payload);
    for (long offset : {0L, 1L, 148L, 160L, 5000L, -1L, -148L, -149L, -5000L}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " offset=" << offset);
      const size_t margin = 6000;
      Bytes arena(margin + container.size() + margin, 0);
      Byte* in = arena.data() + margin;
      Byte* out = in + offset;
      const uint64_t room = arena.data() + arena.size() - out;

      std::copy(payload.begin(), payload.end(), in);
      uint64_t outlen = 0;
      ASSERT_EQ(quarn_seal(in, n, out, room, &outlen), QUARN_OK);
      ASSERT_EQ(outlen, container.size());
      EXPECT_TRUE(std::equal(container.begin(), container.end(), out));

      std::copy(container.begin(), container.end(), in);
      ASSERT_EQ(quarn_open(in, container.size(), out, room, &outlen), QUARN_OK);
      ASSERT_EQ(outlen, n);
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out));
    }
  }
}

// A short output in place leaves the input intact.
TEST_F(CheckedEntryPointsTest, ShortOutputInPlaceKeepsTheInput) {
  const Bytes payload = randomBytes(100, 7);
  const Bytes container = sealUnchecked(payload);
  Bytes buffer = payload;
  buffer.resize(container.size() - 1);
  const Bytes before = buffer;
  uint64_t outlen = kUnsetLength;
  EXPECT_EQ(
      quarn_seal(buffer.data(), 100, buffer.data(), buffer.size(), &outlen),
      QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(outlen, container.size());
  EXPECT_EQ(buffer, before);

  Bytes sealed = container;
  EXPECT_EQ(
      quarn_open(sealed.data(), sealed.size(), sealed.data(), 99, &outlen),
      QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(outlen, 100u);
  EXPECT_EQ(sealed, container);
}

}  // namespace
