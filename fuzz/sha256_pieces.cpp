// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 driven by the fuzz input: one message fed whole and in pieces of
// sizes the input chooses (empty pieces included), with digests read in
// between, through a copy taken mid-stream and after a reset. Every way must
// give the same digest, and the SHA-NI kernel, where the CPU has it, the
// portable kernel's state for every piece pattern.
//
// Input layout: eight piece sizes (1 byte each), then the message.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bytes.h"
#include "classes/sha256_internal.h"
#include "fuzz_support.h"
#include "kernel_sets.h"
#include "kernels/sha256/sha256_kernels.h"
#include "sha256.h"

using namespace quarn::fuzz;
using quarn::detail::Sha256BlocksFn;

namespace {

constexpr size_t kPieceSizes = 8;

// Calls feed(offset, length) for consecutive pieces covering n bytes: first
// an empty piece, then the sizes in turn, cyclically (a size of 0 gives an
// empty piece); when every size is 0 the rest goes in one piece.
template <typename Feed>
void inPieces(size_t n, const uint8_t sizes[kPieceSizes], Feed feed) {
  feed(0, 0);
  const bool progress =
      std::any_of(sizes, sizes + kPieceSizes, [](uint8_t s) { return s != 0; });
  size_t at = 0;
  for (size_t i = 0; progress && at < n; ++i) {
    const size_t len = std::min<size_t>(sizes[i % kPieceSizes], n - at);
    feed(at, len);
    at += len;
  }
  if (at < n) feed(at, n - at);
}

std::string digestInPieces(const Bytes& msg, const uint8_t sizes[]) {
  SHA256 h;
  inPieces(msg.size(), sizes, [&](size_t at, size_t len) {
    const std::string early = h.getHash();
    FUZZ_CHECK(h.getHash() == early);  // reading does not change the state
    h.add(len ? msg.data() + at : nullptr, len);
  });
  return h.getHash();
}

// Feeds the message in pieces through one kernel and returns the final
// state words.
std::array<uint32_t, 8> stateWith(Sha256BlocksFn kernel, const Bytes& msg,
                                  const uint8_t sizes[]) {
  SHA256 h;
  inPieces(msg.size(), sizes, [&](size_t at, size_t len) {
    SHA256Internal::add(h, msg.data() + at, len, kernel);
  });
  SHA256Internal::processBuffer(h, kernel);
  return SHA256Internal::hashState(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InputReader reader(data, size);
  uint8_t sizes[kPieceSizes];
  for (uint8_t& s : sizes) s = reader.byte();
  const Bytes msg = reader.rest();

  SHA256 whole;
  whole.add(msg.data(), msg.size());
  const std::string digest = whole.getHash();
  FUZZ_CHECK(digest.size() == 2 * SHA256::HashBytes);
  unsigned char raw[SHA256::HashBytes];
  whole.getHash(raw);
  FUZZ_CHECK(quarn_test::toHex(raw, sizeof raw) == digest);

  FUZZ_CHECK(digestInPieces(msg, sizes) == digest);
  SHA256 once;
  FUZZ_CHECK(once(msg.data(), msg.size()) == digest);
  FUZZ_CHECK(once(std::string(msg.begin(), msg.end())) == digest);

  // A copy taken half way continues on its own; the original is unaffected.
  SHA256 half;
  half.add(msg.data(), msg.size() / 2);
  SHA256 copy = half;
  copy.add(msg.data() + msg.size() / 2, msg.size() - msg.size() / 2);
  FUZZ_CHECK(copy.getHash() == digest);
  half.add(msg.data() + msg.size() / 2, msg.size() - msg.size() / 2);
  FUZZ_CHECK(half.getHash() == digest);

  whole.add(msg.data(), msg.size());
  whole.reset();
  whole.add(msg.data(), msg.size());
  FUZZ_CHECK(whole.getHash() == digest);

  static const std::vector<quarn_test::AvailableSha256Kernel> kernels =
      quarn_test::availableSha256Kernels();
  const auto portable = stateWith(kernels[0].compress, msg, sizes);
  for (size_t k = 1; k < kernels.size(); ++k)
    FUZZ_CHECK(stateWith(kernels[k].compress, msg, sizes) == portable);
  FUZZ_CHECK(quarn_test::wordsToHex(portable.data(), portable.size()) ==
             digest);
  return 0;
}
