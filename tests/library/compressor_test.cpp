// SPDX-License-Identifier: BSD-2-Clause
// Sealed containers: format, round trips, rejections, overlapping buffers,
// the library key and its key file, and keys changing under running calls.
#include "compressor.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "expect_bytes.h"
#include "reference_container.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::containerLength;
using quarn_test::decryptContainer;
using quarn_test::encryptPlaintext;
using quarn_test::forgetLibraryKey;
using quarn_test::isSealOf;
using quarn_test::kFillByte;
using quarn_test::kPayloadAt;
using quarn_test::originBlockOf;
using quarn_test::plaintextOf;
using quarn_test::randomBytes;
using quarn_test::relyOnKeyFile;
using quarn_test::sealedPlaintext;

const Bytes kKeyA = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                     0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const Bytes kKeyB = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

Bytes sealC(const Bytes& payload) {
  Bytes out(containerLength(payload.size()));
  uint64_t outlen = 0;
  EXPECT_EQ(c_compress_image(const_cast<Byte*>(payload.data()), payload.size(),
                             out.data(), outlen),
            QUARN_OK);
  EXPECT_EQ(outlen, out.size());
  return out;
}

// A container of 208 bytes under kKeyA with the given tag and payload length
// field, which a seal would never make.
Bytes handMadeContainer(const char* tag, uint64_t lengthField) {
  return encryptPlaintext(
      plaintextOf(tag, lengthField, Bytes(208 - kPayloadAt, kFillByte)), kKeyA);
}

class SealTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(set_library_key(kKeyA), QUARN_OK); }
};

TEST_F(SealTest, ContainerSizesFollowTheFormat) {
  const struct {
    uint64_t payload, container;
  } cases[] = {{0, 160},  {1, 160},  {12, 160},  {13, 176},
               {28, 176}, {29, 192}, {100, 256}, {1000, 1152}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    EXPECT_EQ(sealC(randomBytes(c.payload, 1)).size(), c.container);
    Bytes out;
    const Bytes payload = randomBytes(c.payload, 2);
    ASSERT_EQ(
        compress_image(const_cast<Byte*>(payload.data()), payload.size(), out),
        QUARN_OK);
    EXPECT_EQ(out.size(), c.container);
  }
}

// Sizes on both sides of the largest container sealed in one piece (4096
// bytes, a 3948-byte payload) and of the first payload block.
TEST_F(SealTest, PlaintextLayout) {
  for (size_t n : {0, 5, 12, 13, 29, 300, 3947, 3948, 3949, 5000}) {
    SCOPED_TRACE(n);
    const Bytes payload = randomBytes(n, 3);
    const Bytes plain = decryptContainer(sealC(payload), kKeyA);
    // The origin block is the sealer's to fill; everything else is fixed.
    EXPECT_BYTES_EQ(plain, sealedPlaintext(payload, originBlockOf(plain)));
  }
}

TEST_F(SealTest, SealingIsDeterministic) {
  const Bytes payload = randomBytes(777, 4);
  EXPECT_BYTES_EQ(sealC(payload), sealC(payload));
}

TEST_F(SealTest, RoundTripsThroughBothInterfaces) {
  std::vector<size_t> sizes;
  for (size_t n = 0; n <= 100; ++n) sizes.push_back(n);
  for (size_t n : {255, 256, 3948, 3949, 4095, 65536 - 148, 65536 + 3, 300001})
    sizes.push_back(n);
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const Bytes payload = randomBytes(n, static_cast<unsigned>(n));
    const Bytes container = sealC(payload);

    Bytes opened(container.size() - 148 + 1, 0xee);
    uint64_t outlen = 12345;
    ASSERT_EQ(c_decompress_image(const_cast<Byte*>(container.data()),
                                 container.size(), opened.data(), outlen),
              QUARN_OK);
    ASSERT_EQ(outlen, n);
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), opened.begin()));
    // Nothing is written behind the payload.
    EXPECT_TRUE(std::all_of(opened.begin() + n, opened.end(),
                            [](unsigned char b) { return b == 0xee; }));

    Bytes pixels;
    ASSERT_EQ(decompress_image(container, pixels), QUARN_OK);
    EXPECT_BYTES_EQ(pixels, payload);
  }
}

TEST_F(SealTest, PayloadAtAnyAlignment) {
  const Bytes payload = randomBytes(5000, 5);
  const Bytes reference = sealC(payload);
  for (size_t shift = 1; shift < 16; ++shift) {
    Bytes shifted(shift + payload.size());
    std::copy(payload.begin(), payload.end(), shifted.begin() + shift);
    Bytes out(reference.size() + shift);
    uint64_t outlen = 0;
    ASSERT_EQ(c_compress_image(shifted.data() + shift, payload.size(),
                               out.data() + shift, outlen),
              QUARN_OK);
    EXPECT_TRUE(
        std::equal(reference.begin(), reference.end(), out.begin() + shift));
  }
}

// One buffer holds the input and receives the output, at several offsets
// between the two, across more than one staging chunk.
TEST_F(SealTest, OverlappingBuffersGiveTheSameBytes) {
  for (size_t n : {0, 12, 13, 1000, 70000, 200003}) {
    const Bytes payload = randomBytes(n, 6);
    const Bytes container = sealC(payload);
    for (long offset : {0L, 1L, 16L, 100L, 148L, 149L, 160L, 5000L, -1L, -16L,
                        -100L, -147L, -148L, -149L, -5000L}) {
      SCOPED_TRACE(testing::Message() << "n=" << n << " offset=" << offset);
      const size_t margin = 6000;
      Bytes arena(margin + container.size() + margin, 0);

      Byte* in = arena.data() + margin;
      std::copy(payload.begin(), payload.end(), in);
      uint64_t outlen = 0;
      ASSERT_EQ(c_compress_image(in, n, in + offset, outlen), QUARN_OK);
      ASSERT_EQ(outlen, container.size());
      EXPECT_TRUE(std::equal(container.begin(), container.end(), in + offset));

      std::copy(container.begin(), container.end(), in);
      ASSERT_EQ(c_decompress_image(in, container.size(), in + offset, outlen),
                QUARN_OK);
      ASSERT_EQ(outlen, n);
      EXPECT_TRUE(std::equal(payload.begin(), payload.end(), in + offset));
    }
  }
}

TEST_F(SealTest, CompressReplacesAndDecompressAppends) {
  const Bytes payload = randomBytes(40, 7);
  Bytes out = {1, 2, 3};
  ASSERT_EQ(
      compress_image(const_cast<Byte*>(payload.data()), payload.size(), out),
      QUARN_OK);
  EXPECT_BYTES_EQ(out, sealC(payload));

  Bytes pixels = {9, 8, 7};
  ASSERT_EQ(decompress_image(out, pixels), QUARN_OK);
  Bytes expected = {9, 8, 7};
  expected.insert(expected.end(), payload.begin(), payload.end());
  EXPECT_BYTES_EQ(pixels, expected);
}

// What out_data held before, and whether its storage held the payload, must
// not change the container: its room is reused only when it is enough and
// holds none of the payload.
TEST_F(SealTest, CompressGivesTheSameContainerWhateverOutDataHeld) {
  for (size_t n : {0, 13, 1000, 70000}) {
    const Bytes payload = randomBytes(n, 30);
    const Bytes expected = sealC(payload);
    const size_t length = expected.size();
    const struct {
      const char* what;
      size_t size, capacity;  // of out_data before the call
      bool reusesRoom;
    } roomCases[] = {
        {"empty", 0, 0, false},
        {"empty with room", 0, length, true},
        {"shorter, no room", length / 2, length / 2, false},
        {"shorter with room", 10, length + 100, true},
        {"just as long", length, length, true},
        {"longer", 3 * length, 3 * length, true},
    };
    for (const auto& c : roomCases) {
      SCOPED_TRACE(testing::Message() << "n=" << n << ", " << c.what);
      Bytes out(c.size, 0xaa);
      out.reserve(c.capacity);
      const Byte* storage = out.data();
      ASSERT_EQ(compress_image(const_cast<Byte*>(payload.data()), n, out),
                QUARN_OK);
      EXPECT_EQ(out, expected);
      if (c.reusesRoom) {
        EXPECT_EQ(out.data(), storage);
      }
    }
    // out_data's storage holds the payload, at its start or further in,
    // with or without the room for the container.
    for (size_t offset : {0, 1, 50}) {
      for (size_t room : {n + offset, length + offset + 16}) {
        SCOPED_TRACE(testing::Message() << "n=" << n << ", payload at "
                                        << offset << ", room " << room);
        Bytes out(offset, 0xbb);
        out.reserve(room);
        out.insert(out.end(), payload.begin(), payload.end());
        ASSERT_EQ(compress_image(out.data() + offset, n, out), QUARN_OK);
        EXPECT_EQ(out, expected);
      }
    }
  }
}

TEST_F(SealTest, DecompressAppendsBehindWhatPixelsHeld) {
  for (size_t n : {0, 13, 70000}) {
    const Bytes payload = randomBytes(n, 31);
    const Bytes container = sealC(payload);
    const struct {
      const char* what;
      Bytes before;
      size_t capacity;
    } cases[] = {
        {"empty", {}, 0},
        {"a few bytes", {9, 8, 7}, 0},
        {"a few bytes with room", {9, 8, 7}, n + 3},
        {"more bytes than the payload", randomBytes(2 * n + 5, 32), 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "n=" << n << ", " << c.what);
      Bytes pixels = c.before;
      pixels.reserve(c.capacity);
      ASSERT_EQ(decompress_image(container, pixels), QUARN_OK);
      Bytes expected = c.before;
      expected.insert(expected.end(), payload.begin(), payload.end());
      EXPECT_EQ(pixels, expected);
    }
  }
}

TEST_F(SealTest, EmptyPayloadOpensWithoutWriting) {
  const Bytes container = sealC({});
  ASSERT_EQ(container.size(), 160u);
  uint64_t outlen = 99;
  ASSERT_EQ(c_decompress_image(const_cast<Byte*>(container.data()), 160,
                               nullptr, outlen),
            QUARN_OK);
  EXPECT_EQ(outlen, 0u);
  uint64_t sealedLen = 0;
  Bytes out(160);
  EXPECT_EQ(c_compress_image(nullptr, 0, out.data(), sealedLen), QUARN_OK);
  EXPECT_EQ(out, container);
}

// Every rejection leaves the caller's output and length untouched.
TEST_F(SealTest, RejectedContainers) {
  const Bytes good = sealC(randomBytes(50, 8));  // 208 bytes
  const size_t afterHeader = good.size() - kPayloadAt;
  const struct {
    const char* what;
    Bytes container;
  } cases[] = {
      {"empty", {}},
      {"one block", Bytes(good.begin(), good.begin() + 16)},
      {"144 bytes", Bytes(good.begin(), good.begin() + 144)},
      {"161 bytes", Bytes(161, 0)},
      {"159 bytes", Bytes(good.begin(), good.begin() + 159)},
      {"wrong tag", handMadeContainer("v04", 10)},
      {"tag case", handMadeContainer("V03", 10)},
      {"length field one too many", handMadeContainer("v03", afterHeader + 1)},
      {"length field 2^63", handMadeContainer("v03", UINT64_C(1) << 63)},
      {"length field 2^64-1", handMadeContainer("v03", UINT64_MAX)},
      {"other key", encryptPlaintext(decryptContainer(good, kKeyA), kKeyB)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(300, 0xaa);
    uint64_t outlen = 777;
    EXPECT_EQ(c_decompress_image(const_cast<Byte*>(c.container.data()),
                                 c.container.size(), out.data(), outlen),
              QUARN_REJECTED);
    EXPECT_EQ(outlen, 777u);
    EXPECT_BYTES_EQ(out, Bytes(300, 0xaa));

    if (c.container.size() % 16 != 0) continue;  // see the next test
    Bytes pixels = {1, 2};
    EXPECT_EQ(decompress_image(c.container, pixels), QUARN_REJECTED);
    EXPECT_BYTES_EQ(pixels, (Bytes{1, 2}));
  }
}

TEST_F(SealTest, DecompressThrowsForAPartialBlock) {
  for (size_t n : {1, 15, 159, 161}) {
    Bytes pixels = {5};
    try {
      decompress_image(Bytes(n, 0), pixels);
      ADD_FAILURE() << n;
    } catch (const std::length_error& e) {
      EXPECT_STREQ(e.what(), "Plaintext length must be divisible by 16");
    }
    EXPECT_BYTES_EQ(pixels, Bytes{5});
  }
}

// A small container and one that is opened in pieces.
TEST_F(SealTest, LengthFieldDecidesThePayload) {
  for (size_t total : {208, 5008}) {
    Bytes body(total - kPayloadAt);  // bytes 148 up to the container's end
    for (size_t i = 0; i < body.size(); ++i)
      body[i] = static_cast<Byte>(kPayloadAt + i);
    for (uint64_t field : {size_t{0}, size_t{1}, size_t{12}, size_t{13},
                           size_t{59}, total - 149, total - 148}) {
      SCOPED_TRACE(testing::Message() << total << " " << field);
      const Bytes plain = plaintextOf("v03", field, body);
      Bytes pixels;
      ASSERT_EQ(decompress_image(encryptPlaintext(plain, kKeyA), pixels),
                QUARN_OK);
      EXPECT_BYTES_EQ(pixels, Bytes(body.begin(), body.begin() + field));
    }
  }
}

TEST_F(SealTest, AlteredPayloadBlockStillOpens) {
  const Bytes payload = randomBytes(100, 9);
  Bytes container = sealC(payload);
  container[10 * 16 + 3] ^= 0x01;  // block 10 holds payload bytes 12..27
  Bytes pixels;
  ASSERT_EQ(decompress_image(container, pixels), QUARN_OK);
  ASSERT_EQ(pixels.size(), payload.size());
  int changed = 0;
  for (size_t i = 0; i < payload.size(); ++i) {
    if (pixels[i] != payload[i]) {
      ++changed;
      EXPECT_TRUE(i >= 12 && i < 28) << i;
    }
  }
  EXPECT_GT(changed, 0);
}

TEST_F(SealTest, PayloadAboveTheLimitIsRefusedUnread) {
  Byte dummy[1] = {0};
  Bytes out(4, 0xaa);
  uint64_t outlen = 5;
  EXPECT_EQ(c_compress_image(dummy, QUARN_MAX_PAYLOAD + 1, out.data(), outlen),
            QUARN_TOO_LARGE);
  EXPECT_EQ(c_compress_image(dummy, UINT64_MAX, out.data(), outlen),
            QUARN_TOO_LARGE);
  EXPECT_EQ(outlen, 5u);
  EXPECT_BYTES_EQ(out, Bytes(4, 0xaa));
  Bytes vec = {1};
  EXPECT_EQ(compress_image(dummy, QUARN_MAX_PAYLOAD + 1, vec), QUARN_TOO_LARGE);
  EXPECT_BYTES_EQ(vec, Bytes{1});
}

TEST_F(SealTest, OversizedContainerIsRejectedUnread) {
  Byte dummy[1] = {0};
  uint64_t outlen = 5;
  for (uint64_t len :
       {UINT64_C(1) << 32, (UINT64_C(1) << 32) + 16, UINT64_MAX - 15}) {
    EXPECT_EQ(c_decompress_image(dummy, len, dummy, outlen), QUARN_REJECTED);
  }
  EXPECT_EQ(outlen, 5u);
}

// ---- The library key ----

class KeyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("QUARN_KEY_FILE");
    set_library_key(kKeyA);
  }
  // A new file each time; all stay until the test ends.
  std::string writeKeyFile(const std::string& text) {
    return dir_.write("key" + std::to_string(++files_), text);
  }

  quarn_test::TempDir dir_;

 private:
  int files_ = 0;
};

TEST_F(KeyTest, NoKeyMeansNoSealAndNoOpen) {
  ASSERT_EQ(set_library_key(kKeyA), QUARN_OK);
  const Bytes container = sealC(randomBytes(20, 10));
  forgetLibraryKey();
  unsetenv("QUARN_KEY_FILE");
  EXPECT_TRUE(aes_key.empty());

  Byte payload[4] = {1, 2, 3, 4};
  Bytes out(160, 0xaa);
  uint64_t outlen = 7;
  EXPECT_EQ(c_compress_image(payload, 4, out.data(), outlen), QUARN_NO_KEY);
  EXPECT_EQ(c_decompress_image(const_cast<Byte*>(container.data()),
                               container.size(), out.data(), outlen),
            QUARN_NO_KEY);
  EXPECT_EQ(outlen, 7u);
  EXPECT_BYTES_EQ(out, Bytes(160, 0xaa));
  Bytes vec = {3};
  EXPECT_EQ(compress_image(payload, 4, vec), QUARN_NO_KEY);
  EXPECT_EQ(decompress_image(container, vec), QUARN_NO_KEY);
  EXPECT_BYTES_EQ(vec, Bytes{3});
}

// Refused calls leave the caller's vector as it was even when its room
// would have taken the result.
TEST_F(KeyTest, RefusedCallsLeaveRoomyVectorsUnchanged) {
  ASSERT_EQ(set_library_key(kKeyA), QUARN_OK);
  const Bytes before = randomBytes(100, 33);
  const Bytes container = sealC(before);
  const auto roomy = [&before] {
    Bytes v = before;
    v.reserve(100000);
    return v;
  };
  Byte dummy[1] = {0};
  Bytes out = roomy();
  EXPECT_EQ(compress_image(dummy, QUARN_MAX_PAYLOAD + 1, out), QUARN_TOO_LARGE);
  EXPECT_EQ(out, before);

  const Bytes plain = plaintextOf("v04", 10, Bytes(208 - kPayloadAt));
  Bytes pixels = roomy();
  EXPECT_EQ(decompress_image(encryptPlaintext(plain, kKeyA), pixels),
            QUARN_REJECTED);
  EXPECT_EQ(pixels, before);
  EXPECT_THROW(decompress_image(Bytes(161, 0), pixels), std::length_error);
  EXPECT_EQ(pixels, before);

  forgetLibraryKey();
  unsetenv("QUARN_KEY_FILE");
  EXPECT_EQ(compress_image(dummy, 1, out), QUARN_NO_KEY);
  EXPECT_EQ(out, before);
  EXPECT_EQ(decompress_image(container, pixels), QUARN_NO_KEY);
  EXPECT_EQ(pixels, before);
}

TEST_F(KeyTest, KeyFileSuppliesTheKeyWhenNoneWasSet) {
  ASSERT_EQ(set_library_key(kKeyB), QUARN_OK);
  const Bytes payload = randomBytes(33, 11);
  const Bytes container = sealC(payload);
  const struct {
    const char* what;
    std::string text;
    bool usable;
  } cases[] = {
      {"plain", "000102030405060708090a0b0c0d0e0f", true},
      {"upper case and white space", "  000102030405060708090A0B0C0D0E0F\n",
       true},
      {"empty", "", false},
      {"short", "000102030405060708090a0b0c0d0e", false},
      {"long", "000102030405060708090a0b0c0d0e0f00", false},
      {"not hex", "000102030405060708090a0b0c0d0e0g", false},
      {"space inside", "00010203040506070809 0a0b0c0d0e0f", false},
      {"over-long file", std::string(5000, '0'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    relyOnKeyFile(writeKeyFile(c.text));
    Bytes pixels;
    EXPECT_EQ(decompress_image(container, pixels),
              c.usable ? QUARN_OK : QUARN_NO_KEY);
    if (c.usable) {
      EXPECT_BYTES_EQ(pixels, payload);
    }
    EXPECT_EQ(aes_key.size(), c.usable ? 16u : 0u);
  }
  relyOnKeyFile(dir_.path("missing/quarn.key"));
  Bytes pixels;
  EXPECT_EQ(decompress_image(container, pixels), QUARN_NO_KEY);
  relyOnKeyFile(dir_.path());  // a directory
  EXPECT_EQ(decompress_image(container, pixels), QUARN_NO_KEY);
}

TEST_F(KeyTest, KeyFileIsNotReadOnceAKeyIsSet) {
  ASSERT_EQ(set_library_key(kKeyA), QUARN_OK);
  setenv("QUARN_KEY_FILE",
         writeKeyFile("000102030405060708090a0b0c0d0e0f").c_str(), 1);
  const Bytes payload = randomBytes(10, 12);
  EXPECT_TRUE(isSealOf(sealC(payload), payload, kKeyA));
}

TEST_F(KeyTest, WrongLengthKeysAreRefusedAndChangeNothing) {
  ASSERT_EQ(set_library_key(kKeyA), QUARN_OK);
  for (size_t n : {0, 1, 15, 17, 24, 32}) {
    SCOPED_TRACE(n);
    const Bytes key(n, 0x55);
    EXPECT_EQ(c_set_library_key(key.data(), key.size()), QUARN_BAD_KEY_LENGTH);
    EXPECT_EQ(set_library_key(key), QUARN_BAD_KEY_LENGTH);
    EXPECT_BYTES_EQ(aes_key, kKeyA);
  }
  EXPECT_EQ(c_set_library_key(nullptr, 0), QUARN_BAD_KEY_LENGTH);
  EXPECT_EQ(c_set_library_key(nullptr, 16), QUARN_NULL_POINTER);
  EXPECT_BYTES_EQ(aes_key, kKeyA);
}

TEST_F(KeyTest, ContainersOpenOnlyUnderTheirKey) {
  ASSERT_EQ(set_library_key(kKeyA), QUARN_OK);
  const Bytes payload = randomBytes(64, 13);
  const Bytes container = sealC(payload);
  ASSERT_EQ(set_library_key(kKeyB), QUARN_OK);
  Bytes pixels;
  EXPECT_EQ(decompress_image(container, pixels), QUARN_REJECTED);
  ASSERT_EQ(set_library_key(kKeyA), QUARN_OK);
  EXPECT_EQ(decompress_image(container, pixels), QUARN_OK);
  EXPECT_BYTES_EQ(pixels, payload);
}

// Threads seal while the key flips between two values: each container must
// be the seal of its payload under one of the two keys.
TEST_F(KeyTest, KeyChangesNeverTearRunningCalls) {
  ASSERT_EQ(set_library_key(kKeyA), QUARN_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::thread flipper([&] {
    for (int i = 0; !stop; ++i) set_library_key(i % 2 ? kKeyA : kKeyB);
  });
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < 4; ++t) {
    workers.emplace_back([&, t] {
      for (unsigned i = 0; i < 200; ++i) {
        const Bytes payload = randomBytes((i * 37 + t) % 700, t * 1000 + i);
        Bytes container;
        if (compress_image(const_cast<Byte*>(payload.data()), payload.size(),
                           container) != QUARN_OK) {
          ++failures;
          continue;
        }
        if (!isSealOf(container, payload, kKeyA) &&
            !isSealOf(container, payload, kKeyB))
          ++failures;
      }
    });
  }
  for (auto& w : workers) w.join();
  stop = true;
  flipper.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ToLowerString, ChangesOnlyUpperCaseLetters) {
  const struct {
    const char *in, *out;
  } cases[] = {{"", ""},
               {"ABC xyz 123 !?-_", "abc xyz 123 !?-_"},
               {"MiXeD.CaSe@Z", "mixed.case@z"},
               {"\x80\xff", "\x80\xff"}};
  for (const auto& c : cases) {
    std::string s = c.in;
    toLowerString(s.data());
    EXPECT_EQ(s, c.out);
  }
}

}  // namespace
