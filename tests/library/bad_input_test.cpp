// SPDX-License-Identifier: BSD-2-Clause
// Bad input at the library's doors, each with its documented result and
// nothing written on failure: containers of awkward lengths and payload
// length fields (including values that wrap or truncate in careless length
// arithmetic) through the separate-buffer, in-place, capacity-checked, key
// object, streaming and vector doors; the largest container length without
// allocating it; payloads too large at every sealing door; null pointers at
// every door, refused before anything else, and allowed with zero lengths;
// key lengths that only look like 16 in fewer bits; key files that are not
// plain key files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "aes.h"
#include "bytes.h"
#include "c_callers.h"
#include "compressor.h"
#include "expect_bytes.h"
#include "reference_container.h"
#include "stream_driver.h"
#include "test_support.h"

namespace {

using quarn_test::Bytes;
using quarn_test::kLargestContainer;
using quarn_test::kPayloadAt;

const Bytes kKey = {0x6d, 0x21, 0x0e, 0x9b, 0x47, 0xc3, 0x18, 0xfa,
                    0x52, 0x8c, 0x3d, 0xe0, 0x75, 0x1a, 0xb6, 0x09};
constexpr uint64_t k4GiB = uint64_t{1} << 32;
constexpr unsigned char kUntouched = 0xa5;
constexpr uint64_t kUnsetLength = 0x5eed;

// A container of `total` bytes whose plaintext has the tag "v03", the given
// payload length field and then the bytes 148, 149, ... (mod 256).
Bytes containerWithLengthField(uint64_t field, size_t total) {
  Bytes body(total - kPayloadAt);
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<unsigned char>(kPayloadAt + i);
  return quarn_test::encryptPlaintext(
      quarn_test::plaintextOf("v03", field, body), kKey);
}

// The first n payload bytes of the container under kKey.
Bytes payloadOf(const Bytes& container, uint64_t n) {
  const Bytes plain = quarn_test::decryptContainer(container, kKey);
  return Bytes(plain.begin() + kPayloadAt, plain.begin() + kPayloadAt + n);
}

// A key object of kKey, for the doors that take one.
const quarn_key* keyObject() {
  static quarn_key* const key = [] {
    quarn_key* k = nullptr;
    EXPECT_EQ(quarn_key_new(kKey.data(), kKey.size(), &k), QUARN_OK);
    return k;
  }();
  return key;
}

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(set_library_key(kKey), QUARN_OK); }
};

// The result every door must give for one container: a status, and the
// payload on success. A length that is not a whole number of blocks makes
// the vector door throw std::length_error, as the cipher's length rule says.
struct ContainerCase {
  const char* what;
  Bytes container;
  int status;
  std::optional<uint64_t> payloadLength;
};

void expectEveryDoor(const ContainerCase& c) {
  SCOPED_TRACE(c.what);
  const Bytes& container = c.container;
  const uint64_t len = container.size();
  const Bytes payload =
      c.payloadLength ? payloadOf(container, *c.payloadLength) : Bytes();

  // A separate output buffer, one byte larger than any payload could be.
  Bytes out(len + 1, kUntouched);
  uint64_t outlen = kUnsetLength;
  Bytes in = container;
  EXPECT_EQ(
      c_decompress_image(len ? in.data() : nullptr, len, out.data(), outlen),
      c.status);
  EXPECT_BYTES_EQ(in, container);
  const size_t written = c.status == QUARN_OK ? payload.size() : 0;
  EXPECT_EQ(outlen, c.status == QUARN_OK ? payload.size() : kUnsetLength);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
  EXPECT_TRUE(std::all_of(out.begin() + written, out.end(),
                          [](unsigned char b) { return b == kUntouched; }));

  // In place: on failure the container stays as it was.
  uint64_t inPlaceLen = kUnsetLength;
  EXPECT_EQ(c_decompress_image(len ? in.data() : nullptr, len,
                               len ? in.data() : nullptr, inPlaceLen),
            c.status);
  if (c.status == QUARN_OK) {
    EXPECT_EQ(inPlaceLen, payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), in.begin()));
  } else {
    EXPECT_EQ(inPlaceLen, kUnsetLength);
    EXPECT_BYTES_EQ(in, container);
  }

  // The checked door: an output of exactly the payload's size, one byte
  // short, and a size query. A rejection reports no size.
  const uint64_t need = payload.size();
  for (const uint64_t capacity : {need, need ? need - 1 : need}) {
    Bytes checkedOut(need + 16, kUntouched);
    uint64_t checkedLen = kUnsetLength;
    const int expected = c.status == QUARN_OK && capacity < need
                             ? QUARN_BUFFER_TOO_SMALL
                             : c.status;
    EXPECT_EQ(quarn_open(len ? container.data() : nullptr, len,
                         checkedOut.data(), capacity, &checkedLen),
              expected);
    EXPECT_EQ(checkedLen, c.status == QUARN_OK ? need : kUnsetLength);
    const size_t checkedWritten = expected == QUARN_OK ? need : 0;
    EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + checkedWritten,
                           checkedOut.begin()));
    EXPECT_TRUE(std::all_of(checkedOut.begin() + checkedWritten,
                            checkedOut.end(),
                            [](unsigned char b) { return b == kUntouched; }));
  }
  uint64_t queried = kUnsetLength;
  EXPECT_EQ(
      quarn_open(len ? container.data() : nullptr, len, nullptr, 0, &queried),
      c.status == QUARN_OK && need ? QUARN_BUFFER_TOO_SMALL : c.status);
  EXPECT_EQ(queried, c.status == QUARN_OK ? need : kUnsetLength);

  // Under a key object: the one open, and an opener fed the container whole
  // and a byte at a time.
  Bytes withOut(need + 16, kUntouched);
  uint64_t withLen = kUnsetLength;
  EXPECT_EQ(quarn_open_with(keyObject(), len ? container.data() : nullptr, len,
                            withOut.data(), need, &withLen),
            c.status);
  EXPECT_EQ(withLen, c.status == QUARN_OK ? need : kUnsetLength);
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), withOut.begin()));
  for (const auto& pieces :
       {std::vector<size_t>{size_t(len)}, std::vector<size_t>(len, 1)}) {
    const quarn_test::StreamResult streamed =
        quarn_test::openInPieces(keyObject(), container, pieces);
    EXPECT_EQ(streamed.breach, "");
    EXPECT_EQ(streamed.status, c.status) << pieces.size() << " pieces";
    if (c.status == QUARN_OK) {
      EXPECT_BYTES_EQ(streamed.output, payload);
    }
  }

  Bytes pixels = {4, 5};
  Bytes appended = pixels;
  if (c.status == QUARN_OK)
    appended.insert(appended.end(), payload.begin(), payload.end());
  if (len % 16 != 0) {
    EXPECT_THROW(decompress_image(container, pixels), std::length_error);
    EXPECT_BYTES_EQ(pixels, (Bytes{4, 5}));
  } else {
    EXPECT_EQ(decompress_image(container, pixels), c.status);
    EXPECT_BYTES_EQ(pixels, appended);
  }
}

TEST_F(BadInputTest, ContainerLengths) {
  Bytes pixels;
  const Bytes valid = containerWithLengthField(5, 176);
  const ContainerCase cases[] = {
      {"null, 0 bytes", {}, QUARN_REJECTED, {}},
      {"15 bytes",
       Bytes(valid.begin(), valid.begin() + 15),
       QUARN_REJECTED,
       {}},
      {"16 bytes",
       Bytes(valid.begin(), valid.begin() + 16),
       QUARN_REJECTED,
       {}},
      {"144 bytes",
       Bytes(valid.begin(), valid.begin() + 144),
       QUARN_REJECTED,
       {}},
      {"159 bytes",
       Bytes(valid.begin(), valid.begin() + 159),
       QUARN_REJECTED,
       {}},
      {"160 bytes of a valid head", Bytes(valid.begin(), valid.begin() + 160),
       QUARN_OK, 5},
      {"160 bytes of noise", Bytes(160, 0x41), QUARN_REJECTED, {}},
      {"161 bytes",
       Bytes(valid.begin(), valid.begin() + 161),
       QUARN_REJECTED,
       {}},
      {"176 bytes", valid, QUARN_OK, 5},
      {"177 bytes",
       [&] {
         Bytes b = valid;
         b.push_back(0);
         return b;
       }(),
       QUARN_REJECTED,
       {}},
  };
  for (const auto& c : cases) expectEveryDoor(c);
}

// 208 bytes: 60 follow the payload length field.
TEST_F(BadInputTest, PayloadLengthFields) {
  const struct {
    const char* what;
    uint64_t field;
    int status;
  } fields[] = {
      {"0", 0, QUARN_OK},
      {"exact", 60, QUARN_OK},
      {"one too many", 61, QUARN_REJECTED},
      {"2^32, 0 in 32 bits", k4GiB, QUARN_REJECTED},
      {"2^32 + 12, 12 in 32 bits", k4GiB + 12, QUARN_REJECTED},
      {"2^63", uint64_t{1} << 63, QUARN_REJECTED},
      {"2^64 - 148, 148 + field wraps to 0", UINT64_MAX - 147, QUARN_REJECTED},
      {"2^64 - 136, 148 + field wraps to 12", UINT64_MAX - 135, QUARN_REJECTED},
      {"2^64 - 1", UINT64_MAX, QUARN_REJECTED},
  };
  for (const auto& f : fields) {
    const ContainerCase c = {
        f.what, containerWithLengthField(f.field, 208), f.status,
        f.status == QUARN_OK ? std::optional<uint64_t>(f.field) : std::nullopt};
    expectEveryDoor(c);
  }
}

// The largest container, 2^32 - 16 bytes, in a mapping whose untouched
// pages cost no memory: only the head is written, and opening must read no
// further than the payload its length field announces.
TEST_F(BadInputTest, LargestContainerLengthOpensWithoutReadingItAll) {
  void* map = mmap(nullptr, kLargestContainer, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* big = static_cast<Byte*>(map);
  const uint64_t mostAfterHeader = kLargestContainer - kPayloadAt;
  const struct {
    uint64_t field;
    int status;
  } cases[] = {{5, QUARN_OK},
               {mostAfterHeader + 1, QUARN_REJECTED},
               {UINT64_MAX, QUARN_REJECTED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const Bytes head = containerWithLengthField(c.field, 160);
    std::copy(head.begin(), head.end(), big);
    Bytes out(16, kUntouched);
    uint64_t outlen = kUnsetLength;
    EXPECT_EQ(c_decompress_image(big, kLargestContainer, out.data(), outlen),
              c.status);
    if (c.status == QUARN_OK) {
      EXPECT_EQ(outlen, 5u);
      EXPECT_BYTES_EQ(Bytes(out.begin(), out.begin() + 5), payloadOf(head, 5));
    } else {
      EXPECT_EQ(outlen, kUnsetLength);
    }
    EXPECT_TRUE(std::all_of(out.begin() + (c.status ? 0 : 5), out.end(),
                            [](unsigned char b) { return b == kUntouched; }));
    uint64_t queried = kUnsetLength;
    EXPECT_EQ(quarn_open(big, kLargestContainer, nullptr, 0, &queried),
              c.status ? c.status : QUARN_BUFFER_TOO_SMALL);
    EXPECT_EQ(queried, c.status ? kUnsetLength : 5u);
  }
  // A head announcing the largest payload: its size is known from the head
  // alone.
  const Bytes head = containerWithLengthField(mostAfterHeader, 160);
  std::copy(head.begin(), head.end(), big);
  uint64_t queried = kUnsetLength;
  EXPECT_EQ(quarn_open(big, kLargestContainer, nullptr, 0, &queried),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(queried, QUARN_MAX_PAYLOAD);
  // One byte past the largest, and lengths that are not whole blocks, are
  // refused on the length alone.
  for (uint64_t len : {kLargestContainer - 1, kLargestContainer + 1, k4GiB}) {
    uint64_t outlen = kUnsetLength;
    EXPECT_EQ(c_decompress_image(big, len, nullptr, outlen), QUARN_REJECTED);
    EXPECT_EQ(outlen, kUnsetLength);
  }
  munmap(map, kLargestContainer);
}

// Needs 4 GiB of memory and some seconds; run by hand with
// --gtest_also_run_disabled_tests.
TEST_F(BadInputTest, DISABLED_LargestPayloadSealsAndOpensInPlace) {
  std::vector<unsigned char> buf(kLargestContainer);
  for (uint64_t i = 0; i < QUARN_MAX_PAYLOAD; i += 4093)
    buf[i] = static_cast<unsigned char>(i >> 12);
  const Bytes probe(buf.begin(), buf.begin() + 100000);
  uint64_t outlen = 0;
  ASSERT_EQ(c_compress_image(buf.data(), QUARN_MAX_PAYLOAD, buf.data(), outlen),
            QUARN_OK);
  ASSERT_EQ(outlen, kLargestContainer);
  ASSERT_EQ(c_decompress_image(buf.data(), outlen, buf.data(), outlen),
            QUARN_OK);
  ASSERT_EQ(outlen, QUARN_MAX_PAYLOAD);
  EXPECT_TRUE(std::equal(probe.begin(), probe.end(), buf.begin()));
  buf = Bytes();
  Bytes tooLong(k4GiB);
  Bytes pixels = {1};
  EXPECT_THROW(decompress_image(std::move(tooLong), pixels), std::length_error);
  EXPECT_BYTES_EQ(pixels, Bytes{1});
}

TEST_F(BadInputTest, NullPayloadOfZeroBytesSealsAtEveryDoor) {
  Bytes viaC(160, kUntouched);
  uint64_t outlen = kUnsetLength;
  ASSERT_EQ(c_compress_image(nullptr, 0, viaC.data(), outlen), QUARN_OK);
  EXPECT_EQ(outlen, 160u);
  Bytes viaVector = {1, 2, 3};
  ASSERT_EQ(compress_image(nullptr, 0, viaVector), QUARN_OK);
  EXPECT_BYTES_EQ(viaVector, viaC);
  uint64_t opened = kUnsetLength;
  EXPECT_EQ(c_decompress_image(viaC.data(), 160, nullptr, opened), QUARN_OK);
  EXPECT_EQ(opened, 0u);
}

// A key length is a 64-bit count: lengths that are 16 in their low bits
// must be refused like any other.
TEST_F(BadInputTest, KeyLengthsThatLookLike16InFewerBits) {
  const Bytes other(16, 0x77);
  for (uint64_t len : {k4GiB + 16, (uint64_t{1} << 63) + 16, UINT64_MAX}) {
    SCOPED_TRACE(len);
    EXPECT_EQ(c_set_library_key(other.data(), len), QUARN_BAD_KEY_LENGTH);
    EXPECT_BYTES_EQ(aes_key, kKey);
  }
}

// A payload above the largest is refused at every sealing door, from its
// length alone: no byte of it is read (the pointer leads to one byte).
TEST_F(BadInputTest, PayloadsTooLargeAtEverySealingDoor) {
  Byte one[1] = {0};
  for (uint64_t len : {QUARN_MAX_PAYLOAD + 1, k4GiB, UINT64_MAX}) {
    SCOPED_TRACE(len);
    Bytes out(200, kUntouched);
    uint64_t outlen = kUnsetLength;
    EXPECT_EQ(callCompressImageFromC(one, len, out.data(), &outlen),
              QUARN_TOO_LARGE);
    EXPECT_EQ(quarn_seal(one, len, out.data(), out.size(), &outlen),
              QUARN_TOO_LARGE);
    EXPECT_EQ(
        quarn_seal_with(keyObject(), one, len, out.data(), out.size(), &outlen),
        QUARN_TOO_LARGE);
    quarn_sealer* sealer = nullptr;
    EXPECT_EQ(quarn_sealer_new(keyObject(), len, &sealer), QUARN_TOO_LARGE);
    EXPECT_EQ(sealer, nullptr);
    // A sealer of unknown length refuses the piece on its length alone.
    ASSERT_EQ(quarn_sealer_new_unsized(keyObject(), &sealer), QUARN_OK);
    EXPECT_EQ(
        quarn_sealer_update(sealer, one, len, out.data(), out.size(), &outlen),
        QUARN_TOO_LARGE);
    quarn_sealer_free(sealer);
    Bytes vector = {1, 2};
    EXPECT_EQ(compress_image(one, len, vector), QUARN_TOO_LARGE);
    EXPECT_BYTES_EQ(vector, (Bytes{1, 2}));
    EXPECT_EQ(outlen, kUnsetLength);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(),
                            [](unsigned char b) { return b == kUntouched; }));
  }
}

// ---- Null pointers ----

// What a null-pointer case may use: a payload, its container, a key object,
// a fresh sealer and opener, and outputs that must stay as they are.
struct NullCaseArguments {
  NullCaseArguments() : payload(5, 0x42) {
    uint64_t n = 0;
    container.resize(quarn_sealed_size(payload.size()));
    EXPECT_EQ(quarn_seal(payload.data(), payload.size(), container.data(),
                         container.size(), &n),
              QUARN_OK);
    EXPECT_EQ(quarn_sealer_new(keyObject(), payload.size(), &sealer), QUARN_OK);
    EXPECT_EQ(quarn_opener_new(keyObject(), &opener), QUARN_OK);
  }
  ~NullCaseArguments() {
    quarn_sealer_free(sealer);
    quarn_opener_free(opener);
  }
  NullCaseArguments(const NullCaseArguments&) = delete;
  NullCaseArguments& operator=(const NullCaseArguments&) = delete;

  // Whether the sealer and the opener still work as if the case had not
  // happened.
  bool streamsUnharmed() const {
    uint64_t a = 0, b = 0;
    Bytes sealed(QUARN_SEALER_UPDATE_MAX(5) + QUARN_SEALER_FINISH_MAX);
    if (quarn_sealer_update(sealer, payload.data(), 5, sealed.data(),
                            sealed.size(), &a) != QUARN_OK ||
        quarn_sealer_finish(sealer, sealed.data() + a, sealed.size() - a, &b) !=
            QUARN_OK)
      return false;
    sealed.resize(a + b);
    Bytes opened(QUARN_OPENER_UPDATE_MAX(160));
    return sealed == container &&
           quarn_opener_update(opener, sealed.data(), sealed.size(),
                               opened.data(), opened.size(), &a) == QUARN_OK &&
           a == 5 && quarn_opener_finish(opener) == QUARN_OK &&
           Bytes(opened.begin(), opened.begin() + 5) == payload;
  }

  Bytes payload;
  Bytes container;  // 160 bytes under kKey, the library key and keyObject()
  quarn_sealer* sealer = nullptr;
  quarn_opener* opener = nullptr;
  Bytes out = Bytes(200, kUntouched);
  uint64_t length = kUnsetLength;
  quarn_key* newKey = untouchedPointer<quarn_key>();
  quarn_sealer* newSealer = untouchedPointer<quarn_sealer>();
  quarn_opener* newOpener = untouchedPointer<quarn_opener>();

  template <class T>
  static T* untouchedPointer() {
    return reinterpret_cast<T*>(uintptr_t{0x5eed0});
  }
  bool outputsUntouched() const {
    return length == kUnsetLength &&
           std::all_of(out.begin(), out.end(),
                       [](unsigned char b) { return b == kUntouched; }) &&
           newKey == untouchedPointer<quarn_key>() &&
           newSealer == untouchedPointer<quarn_sealer>() &&
           newOpener == untouchedPointer<quarn_opener>();
  }
};

struct NullCase {
  const char* what;
  int (*call)(NullCaseArguments& a);
  // c_decompress_image's null outdata is refused only once the head shows a
  // payload to write, so without a key it gets QUARN_NO_KEY first.
  bool judgedByTheHead = false;
};

// Every C entry point with each pointer it takes null where bytes or a
// result would go, also together with what would fail otherwise (a length
// above the limit or no container has, a wrong key length, no key): the
// null pointer is found first. compress_image, which returns a status too,
// is here as well.
const NullCase kNullCases[] = {
    {"c_compress_image: pixels",
     [](NullCaseArguments& a) {
       return callCompressImageFromC(nullptr, 5, a.out.data(), &a.length);
     }},
    {"c_compress_image: pixels, too large",
     [](NullCaseArguments& a) {
       return callCompressImageFromC(nullptr, UINT64_MAX, a.out.data(),
                                     &a.length);
     }},
    {"c_compress_image: compressed",
     [](NullCaseArguments& a) {
       return callCompressImageFromC(a.payload.data(), 5, nullptr, &a.length);
     }},
    {"c_compress_image: compressed, empty payload",
     [](NullCaseArguments& a) {
       return callCompressImageFromC(nullptr, 0, nullptr, &a.length);
     }},
    {"c_compress_image: outlen",
     [](NullCaseArguments& a) {
       return callCompressImageFromC(a.payload.data(), 5, a.out.data(),
                                     nullptr);
     }},
    {"c_decompress_image: compressed",
     [](NullCaseArguments& a) {
       return callDecompressImageFromC(nullptr, 160, a.out.data(), &a.length);
     }},
    {"c_decompress_image: compressed, no container's length",
     [](NullCaseArguments& a) {
       return callDecompressImageFromC(nullptr, 161, a.out.data(), &a.length);
     }},
    {"c_decompress_image: outdata for a payload",
     [](NullCaseArguments& a) {
       return callDecompressImageFromC(a.container.data(), 160, nullptr,
                                       &a.length);
     },
     true},
    {"c_decompress_image: outlen",
     [](NullCaseArguments& a) {
       return callDecompressImageFromC(a.container.data(), 160, a.out.data(),
                                       nullptr);
     }},
    {"c_set_library_key: key",
     [](NullCaseArguments&) { return int{c_set_library_key(nullptr, 16)}; }},
    {"c_set_library_key: key, wrong length",
     [](NullCaseArguments&) { return int{c_set_library_key(nullptr, 17)}; }},
    {"quarn_seal: payload",
     [](NullCaseArguments& a) {
       return quarn_seal(nullptr, 5, a.out.data(), a.out.size(), &a.length);
     }},
    {"quarn_seal: payload, too large",
     [](NullCaseArguments& a) {
       return quarn_seal(nullptr, UINT64_MAX, a.out.data(), a.out.size(),
                         &a.length);
     }},
    {"quarn_seal: out with a capacity",
     [](NullCaseArguments& a) {
       return quarn_seal(a.payload.data(), 5, nullptr, 160, &a.length);
     }},
    {"quarn_open: container",
     [](NullCaseArguments& a) {
       return quarn_open(nullptr, 160, a.out.data(), a.out.size(), &a.length);
     }},
    {"quarn_open: container, no container's length",
     [](NullCaseArguments& a) {
       return quarn_open(nullptr, 161, a.out.data(), a.out.size(), &a.length);
     }},
    {"quarn_open: out with a capacity",
     [](NullCaseArguments& a) {
       return quarn_open(a.container.data(), 160, nullptr, 5, &a.length);
     }},
    {"quarn_seal_with: key",
     [](NullCaseArguments& a) {
       return quarn_seal_with(nullptr, a.payload.data(), 5, a.out.data(),
                              a.out.size(), &a.length);
     }},
    {"quarn_seal_with: payload",
     [](NullCaseArguments& a) {
       return quarn_seal_with(keyObject(), nullptr, 5, a.out.data(),
                              a.out.size(), &a.length);
     }},
    {"quarn_seal_with: out with a capacity",
     [](NullCaseArguments& a) {
       return quarn_seal_with(keyObject(), a.payload.data(), 5, nullptr, 160,
                              &a.length);
     }},
    {"quarn_open_with: key",
     [](NullCaseArguments& a) {
       return quarn_open_with(nullptr, a.container.data(), 160, a.out.data(),
                              a.out.size(), &a.length);
     }},
    {"quarn_open_with: container",
     [](NullCaseArguments& a) {
       return quarn_open_with(keyObject(), nullptr, 160, a.out.data(),
                              a.out.size(), &a.length);
     }},
    {"quarn_open_with: out with a capacity",
     [](NullCaseArguments& a) {
       return quarn_open_with(keyObject(), a.container.data(), 160, nullptr, 5,
                              &a.length);
     }},
    {"quarn_key_new: key",
     [](NullCaseArguments& a) {
       return quarn_key_new(nullptr, 16, &a.newKey);
     }},
    {"quarn_key_new: key, wrong length",
     [](NullCaseArguments& a) {
       return quarn_key_new(nullptr, 15, &a.newKey);
     }},
    {"quarn_key_new: out",
     [](NullCaseArguments&) {
       return quarn_key_new(kKey.data(), 16, nullptr);
     }},
    {"quarn_key_from_library: out",
     [](NullCaseArguments&) { return quarn_key_from_library(nullptr); }},
    {"quarn_sealer_new: key",
     [](NullCaseArguments& a) {
       return quarn_sealer_new(nullptr, 5, &a.newSealer);
     }},
    {"quarn_sealer_new: key, too large",
     [](NullCaseArguments& a) {
       return quarn_sealer_new(nullptr, UINT64_MAX, &a.newSealer);
     }},
    {"quarn_sealer_new: out",
     [](NullCaseArguments&) {
       return quarn_sealer_new(keyObject(), 5, nullptr);
     }},
    {"quarn_sealer_update: sealer",
     [](NullCaseArguments& a) {
       return quarn_sealer_update(nullptr, a.payload.data(), 5, a.out.data(),
                                  a.out.size(), &a.length);
     }},
    {"quarn_sealer_update: in",
     [](NullCaseArguments& a) {
       return quarn_sealer_update(a.sealer, nullptr, 5, a.out.data(),
                                  a.out.size(), &a.length);
     }},
    {"quarn_sealer_update: in, more than declared",
     [](NullCaseArguments& a) {
       return quarn_sealer_update(a.sealer, nullptr, 6, a.out.data(),
                                  a.out.size(), &a.length);
     }},
    {"quarn_sealer_update: out with a capacity",
     [](NullCaseArguments& a) {
       return quarn_sealer_update(a.sealer, a.payload.data(), 5, nullptr, 160,
                                  &a.length);
     }},
    {"quarn_sealer_update: out_len",
     [](NullCaseArguments& a) {
       return quarn_sealer_update(a.sealer, a.payload.data(), 5, a.out.data(),
                                  a.out.size(), nullptr);
     }},
    {"quarn_sealer_finish: sealer",
     [](NullCaseArguments& a) {
       return quarn_sealer_finish(nullptr, a.out.data(), a.out.size(),
                                  &a.length);
     }},
    {"quarn_sealer_finish: out with a capacity",
     [](NullCaseArguments& a) {
       return quarn_sealer_finish(a.sealer, nullptr, 160, &a.length);
     }},
    {"quarn_sealer_finish: out_len, fewer than declared",
     [](NullCaseArguments& a) {
       return quarn_sealer_finish(a.sealer, a.out.data(), a.out.size(),
                                  nullptr);
     }},
    {"quarn_sealer_new_unsized: key",
     [](NullCaseArguments& a) {
       return quarn_sealer_new_unsized(nullptr, &a.newSealer);
     }},
    {"quarn_sealer_new_unsized: out",
     [](NullCaseArguments&) {
       return quarn_sealer_new_unsized(keyObject(), nullptr);
     }},
    {"quarn_sealer_length_blocks: sealer",
     [](NullCaseArguments& a) {
       return quarn_sealer_length_blocks(nullptr, a.out.data(), a.out.size(),
                                         &a.length, &a.length);
     }},
    {"quarn_sealer_length_blocks: out with a capacity, not finished",
     [](NullCaseArguments& a) {
       return quarn_sealer_length_blocks(a.sealer, nullptr, 32, &a.length,
                                         &a.length);
     }},
    {"quarn_sealer_length_blocks: out_len",
     [](NullCaseArguments& a) {
       return quarn_sealer_length_blocks(a.sealer, a.out.data(), a.out.size(),
                                         nullptr, &a.length);
     }},
    {"quarn_sealer_length_blocks: offset",
     [](NullCaseArguments& a) {
       return quarn_sealer_length_blocks(a.sealer, a.out.data(), a.out.size(),
                                         &a.length, nullptr);
     }},
    {"quarn_opener_new: key",
     [](NullCaseArguments& a) {
       return quarn_opener_new(nullptr, &a.newOpener);
     }},
    {"quarn_opener_new: out",
     [](NullCaseArguments&) { return quarn_opener_new(keyObject(), nullptr); }},
    {"quarn_opener_update: opener",
     [](NullCaseArguments& a) {
       return quarn_opener_update(nullptr, a.container.data(), 160,
                                  a.out.data(), a.out.size(), &a.length);
     }},
    {"quarn_opener_update: in",
     [](NullCaseArguments& a) {
       return quarn_opener_update(a.opener, nullptr, 160, a.out.data(),
                                  a.out.size(), &a.length);
     }},
    {"quarn_opener_update: in, longer than any container",
     [](NullCaseArguments& a) {
       return quarn_opener_update(a.opener, nullptr, UINT64_MAX, a.out.data(),
                                  a.out.size(), &a.length);
     }},
    {"quarn_opener_update: out with a capacity",
     [](NullCaseArguments& a) {
       return quarn_opener_update(a.opener, a.container.data(), 160, nullptr,
                                  20, &a.length);
     }},
    {"quarn_opener_update: out_len",
     [](NullCaseArguments& a) {
       return quarn_opener_update(a.opener, a.container.data(), 160,
                                  a.out.data(), a.out.size(), nullptr);
     }},
    {"quarn_opener_payload_length: opener",
     [](NullCaseArguments& a) {
       return quarn_opener_payload_length(nullptr, &a.length);
     }},
    {"quarn_opener_payload_length: payload_len",
     [](NullCaseArguments& a) {
       return quarn_opener_payload_length(a.opener, nullptr);
     }},
    {"quarn_opener_finish: opener",
     [](NullCaseArguments&) { return quarn_opener_finish(nullptr); }},
    {"compress_image: pixels",
     [](NullCaseArguments&) {
       Bytes kept = {1, 2};
       const int status = compress_image(nullptr, 5, kept);
       return kept == Bytes{1, 2} ? status : -1000;
     }},
};

TEST_F(BadInputTest, NullPointersGetTheirStatusBeforeAnythingElse) {
  for (bool keyed : {true, false}) {
    for (const NullCase& c : kNullCases) {
      SCOPED_TRACE(std::string(c.what) + (keyed ? "" : ", no library key"));
      NullCaseArguments a;
      if (!keyed) {
        quarn_test::forgetLibraryKey();
        unsetenv("QUARN_KEY_FILE");
      }
      EXPECT_EQ(c.call(a), !keyed && c.judgedByTheHead ? QUARN_NO_KEY
                                                       : QUARN_NULL_POINTER);
      EXPECT_TRUE(a.outputsUntouched());
      EXPECT_TRUE(a.streamsUnharmed());
      ASSERT_EQ(set_library_key(kKey), QUARN_OK);
    }
  }
}

// Null pointers with nothing to read or write are no mistake: size queries,
// empty payloads, freeing nothing.
TEST_F(BadInputTest, NullPointersWithZeroLengthsKeepWorking) {
  NullCaseArguments a;
  uint64_t n = kUnsetLength;
  EXPECT_EQ(quarn_seal(nullptr, 0, nullptr, 0, &n), QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 160u);
  EXPECT_EQ(quarn_open(a.container.data(), 160, nullptr, 0, &n),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(quarn_seal_with(keyObject(), a.payload.data(), 5, nullptr, 0, &n),
            QUARN_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 160u);
  EXPECT_EQ(
      quarn_seal(a.payload.data(), 5, a.out.data(), a.out.size(), nullptr),
      QUARN_OK);
  EXPECT_EQ(callCompressImageFromC(nullptr, 0, a.out.data(), &n), QUARN_OK);
  EXPECT_EQ(n, 160u);
  EXPECT_EQ(callDecompressImageFromC(nullptr, 0, a.out.data(), &n),
            QUARN_REJECTED);
  EXPECT_EQ(c_set_library_key(nullptr, 0), QUARN_BAD_KEY_LENGTH);
  quarn_key* k = nullptr;
  EXPECT_EQ(quarn_key_new(nullptr, 0, &k), QUARN_BAD_KEY_LENGTH);
  // The header's first nine blocks need no payload.
  EXPECT_EQ(
      quarn_sealer_update(a.sealer, nullptr, 0, a.out.data(), a.out.size(), &n),
      QUARN_OK);
  EXPECT_EQ(n, 144u);
  EXPECT_EQ(quarn_sealer_update(a.sealer, nullptr, 0, nullptr, 0, &n),
            QUARN_OK);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(quarn_opener_update(a.opener, nullptr, 0, nullptr, 0, &n),
            QUARN_OK);
  EXPECT_EQ(n, 0u);
  // Short of the head there is nothing to write, so no room is needed.
  EXPECT_EQ(
      quarn_opener_update(a.opener, a.container.data(), 159, nullptr, 0, &n),
      QUARN_OK);
  EXPECT_EQ(quarn_opener_update(a.opener, a.container.data() + 159, 1,
                                a.out.data(), a.out.size(), &n),
            QUARN_OK);
  EXPECT_EQ(n, 5u);
  quarn_key_free(nullptr);
  quarn_sealer_free(nullptr);
  quarn_opener_free(nullptr);
}

// The array forms of the chaining modes take their iv by pointer: a null one
// is refused, once the length has passed.
TEST(BadCipherInput, NullIvIsRefusedByTheArrayFormsAfterTheLength) {
  AES cipher(AESKeyLength::AES_128);
  const Bytes key(16, 1), in(32, 2);
  using ArrayForm =
      unsigned char* (AES::*)(const unsigned char*, unsigned int,
                              const unsigned char*, const unsigned char*);
  for (ArrayForm form : {static_cast<ArrayForm>(&AES::EncryptCBC),
                         static_cast<ArrayForm>(&AES::DecryptCBC),
                         static_cast<ArrayForm>(&AES::EncryptCFB),
                         static_cast<ArrayForm>(&AES::DecryptCFB)}) {
    EXPECT_THROW((cipher.*form)(in.data(), 32, key.data(), nullptr),
                 std::invalid_argument);
    EXPECT_THROW((cipher.*form)(in.data(), 31, key.data(), nullptr),
                 std::length_error);
  }
}

// ---- Key files ----

class BadKeyFileTest : public BadInputTest {
 protected:
  void SetUp() override {
    BadInputTest::SetUp();
    Bytes payload = {1, 2, 3};
    ASSERT_EQ(compress_image(payload.data(), payload.size(), container_),
              QUARN_OK);
  }
  void TearDown() override {
    unsetenv("QUARN_KEY_FILE");
    set_library_key(kKey);
  }
  std::string fifo() {
    const std::string path = dir_.path("fifo");
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return path;
  }
  int openWithKeyFile(const std::string& path) {
    quarn_test::relyOnKeyFile(path);
    Bytes pixels;
    return decompress_image(container_, pixels);
  }

  Bytes container_;
  quarn_test::TempDir dir_;
};

TEST_F(BadKeyFileTest, UnusableKeyFilesGiveNoKey) {
  const std::string hex = "6d210e9b47c318fa528c3de0751ab609";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"31 digits", hex.substr(0, 31)},
      {"33 digits", hex + "0"},
      {"0x prefix", "0x" + hex},
      {"NUL inside", hex.substr(0, 16) + std::string(1, '\0') + hex.substr(16)},
      {"trailing NUL", hex + std::string(1, '\0')},
      {"a second line", hex + "\n" + hex + "\n"},
      {"digits apart",
       std::string(hex.begin(), hex.begin() + 2) + "\n" + hex.substr(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(openWithKeyFile(dir_.write("key", c.text)), QUARN_NO_KEY);
    EXPECT_TRUE(aes_key.empty());
  }
  // No name, a directory, and (as root, who may make them) private nodes of
  // the null and zero devices: none is a key file.
  std::vector<std::string> paths = {"", dir_.path()};
  if (quarn_test::runningAsRoot()) {
    const struct {
      const char* name;
      unsigned int minor;
    } nodes[] = {{"null", 3}, {"zero", 5}};
    for (const auto& node : nodes) {
      const std::string path = dir_.path(node.name);
      ASSERT_EQ(mknod(path.c_str(), S_IFCHR | 0600, makedev(1, node.minor)), 0)
          << std::strerror(errno);
      paths.push_back(path);
    }
  }
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(openWithKeyFile(path), QUARN_NO_KEY);
  }
  // A usable file afterwards still works: failures leave nothing behind.
  EXPECT_EQ(openWithKeyFile(dir_.write("key", " \t" + hex + "\r\n")), QUARN_OK);
}

// A named pipe is no key file. Opening one for reading waits for a writer,
// so the library must refuse it without blocking. The call runs in a child
// process so that a hang fails this test instead of stalling the suite.
TEST_F(BadKeyFileTest, FifoAsKeyFileIsRefusedWithoutBlocking) {
  const std::string path = fifo();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(20);  // never outlive the test
    _exit(openWithKeyFile(path) == QUARN_NO_KEY ? 0 : 1);
  }
  const std::optional<int> status =
      quarn_test::waitForChild(child, std::chrono::seconds(5));
  ASSERT_TRUE(status)
      << "the first open blocked on a FIFO named by QUARN_KEY_FILE";
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "a FIFO key file was not refused";
}

}  // namespace
