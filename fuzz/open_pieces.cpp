// SPDX-License-Identifier: BSD-2-Clause
// Feeds an opener a container in pieces the fuzzer chooses, and two sealers
// (one told the length, one not) the same bytes as a payload in the same
// pieces, and holds them to one call on the whole: the same final status,
// the same bytes on success, no output past a call's bound or its report.
// The whole-buffer open is held to the reference container as well. The
// input: a mode byte, a count of piece lengths and the lengths (16 bits
// each), then the bytes; with the mode's low bit set the bytes are a
// container plaintext (cut to whole blocks), encrypted under the key first,
// which lets the fuzzer reach the tag and the payload length field.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "stream_driver.h"

using namespace quarn::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  installFuzzKey();
  fuzzKeyObject();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const uint8_t mode = input.byte();
  std::vector<size_t> lengths(input.byte() % 24);
  for (size_t& n : lengths) n = input.u16() % 600;
  Bytes bytes = input.rest();
  if (mode & 1) {
    bytes.resize(bytes.size() / kAesBlock * kAesBlock);
    bytes = quarn_test::encryptPlaintext(bytes, fuzzKey());
  }
  const std::vector<size_t> pieces =
      quarn_test::piecesOf(bytes.size(), lengths);

  const quarn_test::StreamResult whole =
      quarn_test::openWhole(fuzzKeyObject(), bytes);
  const auto expected = quarn_test::openReference(bytes, fuzzKey());
  FUZZ_CHECK(whole.status == (expected ? QUARN_OK : QUARN_REJECTED));
  if (expected) FUZZ_CHECK(whole.output == *expected);
  const quarn_test::StreamResult streamed =
      quarn_test::openInPieces(fuzzKeyObject(), bytes, pieces);
  FUZZ_CHECK(streamed.breach.empty());
  FUZZ_CHECK(streamed.status == whole.status);
  if (whole.status == QUARN_OK) FUZZ_CHECK(streamed.output == whole.output);

  const quarn_test::StreamResult sealed =
      quarn_test::sealInPieces(fuzzKeyObject(), bytes, pieces);
  FUZZ_CHECK(sealed.breach.empty());
  FUZZ_CHECK(sealed == quarn_test::sealWhole(fuzzKeyObject(), bytes));
  const quarn_test::StreamResult unsized =
      quarn_test::sealUnsizedInPieces(fuzzKeyObject(), bytes, pieces);
  FUZZ_CHECK(unsized.breach.empty());
  FUZZ_CHECK(unsized == sealed);
  return 0;
}
