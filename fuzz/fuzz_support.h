// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the libFuzzer harnesses: a check that aborts (libFuzzer
// then keeps the input as a crash), a reader that turns the fuzz input into
// parameters, the fixed library key, and a check of every door that opens a
// container against the reference container (tests/support/reference_container.h).
#ifndef QUARN_FUZZ_SUPPORT_H
#define QUARN_FUZZ_SUPPORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "bytes.h"
#include "compressor.h"
#include "reference_container.h"

namespace quarn::fuzz {

using quarn_test::Bytes;
using quarn_test::kAesBlock;
using quarn_test::kPayloadAt;

[[noreturn]] inline void fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::quarn::fuzz::fail(#cond, __FILE__, __LINE__))

// Hands out the fuzz input front to back; past its end it gives zeros.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : p_(data), left_(size) {}

  uint8_t byte() {
    if (!left_) return 0;
    --left_;
    return *p_++;
  }
  uint32_t u16() { return byte() | uint32_t{byte()} << 8; }
  uint32_t u32() { return u16() | u16() << 16; }
  Bytes take(size_t n) {
    n = n < left_ ? n : left_;
    Bytes out(p_, p_ + n);
    p_ += n, left_ -= n;
    return out;
  }
  Bytes rest() { return take(left_); }

 private:
  const uint8_t* p_;
  size_t left_;
};

inline const Bytes& fuzzKey() {
  static const Bytes key = {0x8a, 0x1f, 0x42, 0x07, 0xd3, 0x66, 0x90, 0x2c,
                            0x5e, 0xb1, 0x04, 0x7d, 0xe8, 0x39, 0xa2, 0x5b};
  return key;
}

// A key object of the fuzz key, made once and kept for the process.
inline const quarn_key* fuzzKeyObject() {
  static quarn_key* const key = [] {
    quarn_key* k = nullptr;
    FUZZ_CHECK(quarn_key_new(fuzzKey().data(), fuzzKey().size(), &k) ==
               QUARN_OK);
    return k;
  }();
  return key;
}

inline void installFuzzKey() {
  FUZZ_CHECK(c_set_library_key(fuzzKey().data(), fuzzKey().size()) == QUARN_OK);
}

// Opens the container through every door and checks each against the
// reference: c_decompress_image into a buffer of exactly the largest payload
// the container can hold (so ASan sees any write past it) and into the
// container's own buffer at `offset` (|offset| <= kMaxOffset) from it,
// quarn_open the same ways and with a short output and a size query, and
// decompress_image appending behind earlier bytes. A rejection writes
// nothing anywhere.
constexpr int kMaxOffset = 164;

// quarn_open, given the status c_decompress_image returned: an output of
// exactly the payload's size, one byte short, a size query, and in place.
inline void checkCheckedOpen(const Bytes& container,
                             const std::optional<Bytes>& expected, int status,
                             int offset) {
  const uint64_t len = container.size();
  const uint64_t kUnsetLength = 0x5eed5eed5eedULL;
  const uint64_t need = expected ? expected->size() : 0;
  const uint64_t wantLength = expected ? need : kUnsetLength;

  Bytes exact(need);
  uint64_t outlen = kUnsetLength;
  FUZZ_CHECK(quarn_open(container.data(), len, exact.data(), need, &outlen) ==
             status);
  FUZZ_CHECK(outlen == wantLength);
  if (expected) FUZZ_CHECK(exact == *expected);

  const int shortStatus = expected && need ? QUARN_BUFFER_TOO_SMALL : status;
  if (need) {
    Bytes shortOut(need - 1, 0xa5);
    outlen = kUnsetLength;
    FUZZ_CHECK(quarn_open(container.data(), len, shortOut.data(), need - 1,
                          &outlen) == shortStatus);
    FUZZ_CHECK(outlen == wantLength);
    FUZZ_CHECK(shortOut == Bytes(need - 1, 0xa5));
  }
  outlen = kUnsetLength;
  FUZZ_CHECK(quarn_open(container.data(), len, nullptr, 0, &outlen) ==
             shortStatus);
  FUZZ_CHECK(outlen == wantLength);

  const size_t margin = kMaxOffset;
  Bytes arena(margin + len + margin, 0xa5);
  std::copy(container.begin(), container.end(), arena.begin() + margin);
  const Bytes arenaBefore = arena;
  unsigned char* in = arena.data() + margin;
  unsigned char* out = in + offset;
  outlen = kUnsetLength;
  FUZZ_CHECK(quarn_open(in, len, out, arena.data() + arena.size() - out,
                        &outlen) == status);
  FUZZ_CHECK(outlen == wantLength);
  if (expected)
    FUZZ_CHECK(std::equal(expected->begin(), expected->end(), out));
  else
    FUZZ_CHECK(arena == arenaBefore);
}

inline void checkOpensAsReference(const Bytes& container, int offset) {
  const std::optional<Bytes> expected =
      quarn_test::openReference(container, fuzzKey());
  const uint64_t len = container.size();
  const unsigned char kUntouched = 0xa5;
  const uint64_t kUnsetLength = 0x5eed5eed5eedULL;

  Bytes in = container;
  Bytes out(len > kPayloadAt ? len - kPayloadAt : 0, kUntouched);
  uint64_t outlen = kUnsetLength;
  const int status = c_decompress_image(in.data(), len, out.data(), outlen);
  FUZZ_CHECK(in == container);
  if (expected) {
    FUZZ_CHECK(status == QUARN_OK);
    FUZZ_CHECK(outlen == expected->size());
    FUZZ_CHECK(std::equal(expected->begin(), expected->end(), out.begin()));
    for (size_t i = expected->size(); i < out.size(); ++i)
      FUZZ_CHECK(out[i] == kUntouched);
  } else {
    FUZZ_CHECK(status == QUARN_REJECTED);
    FUZZ_CHECK(outlen == kUnsetLength);
    for (unsigned char b : out) FUZZ_CHECK(b == kUntouched);
  }

  // One buffer: the container at its start, the output `offset` bytes on.
  const size_t margin = kMaxOffset;
  Bytes arena(margin + len + margin, kUntouched);
  std::copy(container.begin(), container.end(), arena.begin() + margin);
  const Bytes arenaBefore = arena;
  unsigned char* inPlaceIn = arena.data() + margin;
  uint64_t inPlaceLen = kUnsetLength;
  FUZZ_CHECK(c_decompress_image(inPlaceIn, len, inPlaceIn + offset,
                                inPlaceLen) == status);
  if (expected) {
    FUZZ_CHECK(inPlaceLen == expected->size());
    FUZZ_CHECK(
        std::equal(expected->begin(), expected->end(), inPlaceIn + offset));
  } else {
    FUZZ_CHECK(inPlaceLen == kUnsetLength);
    FUZZ_CHECK(arena == arenaBefore);
  }

  checkCheckedOpen(container, expected, status, offset);

  const Bytes before = {1, 2, 3};
  Bytes pixels = before;
  try {
    const int vectorStatus = decompress_image(container, pixels);
    FUZZ_CHECK(len % kAesBlock == 0);
    FUZZ_CHECK(vectorStatus == status);
    Bytes want = before;
    if (expected) want.insert(want.end(), expected->begin(), expected->end());
    FUZZ_CHECK(pixels == want);
  } catch (const std::length_error&) {
    // The documented outcome for a partial last block, and only for that.
    FUZZ_CHECK(len % kAesBlock != 0);
    FUZZ_CHECK(pixels == before);
  }
}

}  // namespace quarn::fuzz

#endif  // QUARN_FUZZ_SUPPORT_H
