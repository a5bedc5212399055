// SPDX-License-Identifier: BSD-2-Clause
// Seals the fuzz input and opens the seal, then opens it again after a
// change chosen by the input's first bytes: bits flipped, cut short,
// extended, or two blocks swapped. The seal must follow the container layout
// and open to exactly the input, also when sealed in place at an offset and
// through the capacity-checked door; a changed container must open exactly
// as the container rule says (0 with a payload that fits, or -9), whatever
// the change.
//
// Input layout: change (1 byte), where (4), amount (1), offset (2), then
// the payload.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "fuzz_support.h"

using namespace quarn::fuzz;

namespace {

enum Change : uint8_t { kFlip, kTruncate, kExtend, kSwapBlocks, kChanges };

struct Plan {
  uint8_t change;
  uint32_t where;
  uint8_t amount;
  int offset;  // of the output from the input when sealing in place
};

Bytes sealThroughC(const Bytes& payload) {
  Bytes in = payload;
  Bytes out(quarn_test::containerLength(payload.size()));
  uint64_t outlen = 0;
  FUZZ_CHECK(c_compress_image(in.data(), in.size(), out.data(), outlen) ==
             QUARN_OK);
  FUZZ_CHECK(outlen == out.size());
  FUZZ_CHECK(in == payload);
  return out;
}

void checkSealThroughVector(const Bytes& payload, const Bytes& sealed) {
  Bytes in = payload;
  Bytes out = {7, 7, 7};
  FUZZ_CHECK(compress_image(in.data(), in.size(), out) == QUARN_OK);
  FUZZ_CHECK(out == sealed);
}

// One buffer holds the payload and receives the container at `offset`.
void checkSealInPlace(const Bytes& payload, const Bytes& sealed, int offset) {
  const size_t margin = kMaxOffset;
  Bytes arena(margin + sealed.size() + margin, 0);
  unsigned char* in = arena.data() + margin;
  std::copy(payload.begin(), payload.end(), in);
  uint64_t outlen = 0;
  FUZZ_CHECK(c_compress_image(in, payload.size(), in + offset, outlen) ==
             QUARN_OK);
  FUZZ_CHECK(outlen == sealed.size());
  FUZZ_CHECK(std::equal(sealed.begin(), sealed.end(), in + offset));
}

// quarn_seal: into exactly the container's size, one byte short, as a size
// query, and in place at `offset` with the room up to the buffer's end.
void checkCheckedSeal(const Bytes& payload, const Bytes& sealed, int offset) {
  const uint64_t n = payload.size();
  Bytes exact(sealed.size());
  uint64_t outlen = 0;
  FUZZ_CHECK(quarn_seal(payload.data(), n, exact.data(), exact.size(),
                        &outlen) == QUARN_OK);
  FUZZ_CHECK(outlen == sealed.size() && exact == sealed);

  Bytes shortOut(sealed.size() - 1, 0xa5);
  outlen = 0;
  FUZZ_CHECK(quarn_seal(payload.data(), n, shortOut.data(), shortOut.size(),
                        &outlen) == QUARN_BUFFER_TOO_SMALL);
  FUZZ_CHECK(outlen == sealed.size());
  FUZZ_CHECK(shortOut == Bytes(sealed.size() - 1, 0xa5));
  outlen = 0;
  FUZZ_CHECK(quarn_seal(payload.data(), n, nullptr, 0, &outlen) ==
             QUARN_BUFFER_TOO_SMALL);
  FUZZ_CHECK(outlen == sealed.size());

  const size_t margin = kMaxOffset;
  Bytes arena(margin + sealed.size() + margin, 0);
  unsigned char* in = arena.data() + margin;
  unsigned char* out = in + offset;
  std::copy(payload.begin(), payload.end(), in);
  FUZZ_CHECK(quarn_seal(in, n, out, arena.data() + arena.size() - out,
                        &outlen) == QUARN_OK);
  FUZZ_CHECK(outlen == sealed.size());
  FUZZ_CHECK(std::equal(sealed.begin(), sealed.end(), out));
}

Bytes changed(Bytes c, const Plan& plan) {
  const size_t len = c.size();
  switch (plan.change) {
    case kFlip:
      for (unsigned k = 0; k <= plan.amount % 8u; ++k)
        c[(plan.where + k * 977u) % len] ^=
            static_cast<unsigned char>(1 + (plan.amount + k) % 255);
      break;
    case kTruncate:
      c.resize(plan.where % len);
      break;
    case kExtend:
      for (unsigned k = 0; k <= plan.where % 300; ++k)
        c.push_back(static_cast<unsigned char>(plan.amount + k));
      break;
    case kSwapBlocks: {
      const size_t blocks = len / kAesBlock;
      const size_t a = plan.where % blocks, b = plan.amount % blocks;
      std::swap_ranges(c.begin() + a * kAesBlock,
                       c.begin() + (a + 1) * kAesBlock,
                       c.begin() + b * kAesBlock);
      break;
    }
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  installFuzzKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader reader(data, size);
  Plan plan;
  plan.change = reader.byte() % kChanges;
  plan.where = reader.u32();
  plan.amount = reader.byte();
  plan.offset =
      static_cast<int>(reader.u16() % (2 * kMaxOffset + 1)) - kMaxOffset;
  const Bytes payload = reader.rest();

  const Bytes sealed = sealThroughC(payload);
  checkSealThroughVector(payload, sealed);
  checkSealInPlace(payload, sealed, plan.offset);
  FUZZ_CHECK(quarn_test::isSealOf(sealed, payload, fuzzKey()));
  FUZZ_CHECK(quarn_test::openReference(sealed, fuzzKey()) == payload);
  checkCheckedSeal(payload, sealed, plan.offset);
  checkOpensAsReference(sealed, plan.offset);

  checkOpensAsReference(changed(sealed, plan), -plan.offset);
  return 0;
}
