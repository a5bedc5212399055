// SPDX-License-Identifier: BSD-2-Clause
// Feeds the authenticated container's opener a message in pieces the
// fuzzer chooses and holds it to the one-call open on the same bytes: the
// same final status, the same payload on success, no output past a call's
// bound or its report, and, on a refusal, only whole chunks out. A sealer
// fed the same pieces must give a message that opens back. The input: a
// mode byte, a context length byte, a count of piece lengths and the
// lengths (16 bits each), the context, then the bytes; with the mode's low
// bit set the bytes are a payload sealed first (and with bit 1 one byte of
// the message then changed at an offset from the input), which lets the
// fuzzer reach the chunks behind the commitment.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "authenticated_streams.h"
#include "fuzz_support.h"

using namespace quarn::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzKeyObject();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader input(data, size);
  const uint8_t mode = input.byte();
  const size_t contextBytes = input.byte() % 40;
  std::vector<size_t> lengths(input.byte() % 24);
  for (size_t& n : lengths) n = input.u16() % 20000;
  const uint32_t changeAt = input.u32();
  const uint8_t changeBy = input.byte() | 1;
  const Bytes context = input.take(contextBytes);
  Bytes bytes = input.rest();
  const Bytes payload = bytes;
  if (mode & 1) {
    const quarn_test::StreamResult sealed =
        quarn_test::sealAuthenticatedWhole(fuzzKeyObject(), context, bytes);
    FUZZ_CHECK(sealed.status == QUARN_OK);
    bytes = sealed.output;
    if (mode & 2) bytes[changeAt % bytes.size()] ^= changeBy;
  }
  const std::vector<size_t> pieces =
      quarn_test::piecesOf(bytes.size(), lengths);

  const quarn_test::StreamResult whole =
      quarn_test::openAuthenticatedWhole(fuzzKeyObject(), context, bytes);
  if ((mode & 3) == 1) {
    FUZZ_CHECK(whole.status == QUARN_OK);
    FUZZ_CHECK(whole.output == payload);
  }
  const quarn_test::StreamResult streamed =
      quarn_test::openAuthenticatedInPieces(fuzzKeyObject(), context, bytes,
                                            pieces);
  FUZZ_CHECK(streamed.breach.empty());
  FUZZ_CHECK(streamed.status == whole.status);
  if (whole.status == QUARN_OK) {
    FUZZ_CHECK(streamed.output == whole.output);
  } else {
    FUZZ_CHECK(streamed.output.size() % QUARN_AUTHENTICATED_CHUNK == 0);
    if (mode & 1)
      FUZZ_CHECK(std::equal(streamed.output.begin(), streamed.output.end(),
                            payload.begin()));
  }

  const quarn_test::StreamResult resealed =
      quarn_test::sealAuthenticatedInPieces(
          fuzzKeyObject(), context, payload,
          quarn_test::piecesOf(payload.size(), lengths));
  FUZZ_CHECK(resealed.breach.empty());
  FUZZ_CHECK(resealed.status == QUARN_OK);
  const quarn_test::StreamResult reopened = quarn_test::openAuthenticatedWhole(
      fuzzKeyObject(), context, resealed.output);
  FUZZ_CHECK(reopened.status == QUARN_OK && reopened.output == payload);
  return 0;
}
