// SPDX-License-Identifier: BSD-2-Clause
// Opens arbitrary bytes under a fixed key through every door. Each input is
// tried twice: as a container as it stands, and as a container plaintext
// (cut to whole blocks) encrypted under the key, which lets the fuzzer reach
// the version tag and the payload length field directly.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"

using namespace quarn::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  installFuzzKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes input(data, data + size);
  // The in-place output offset follows from the input, so that every offset
  // in range is met without taking bytes away from the container.
  const int offset = static_cast<int>((size * 7 + (size ? data[0] : 0)) %
                                      (2 * kMaxOffset + 1)) -
                     kMaxOffset;
  checkOpensAsReference(input, offset);
  const Bytes wholeBlocks(input.begin(),
                          input.begin() + size / kAesBlock * kAesBlock);
  checkOpensAsReference(quarn_test::encryptPlaintext(wholeBlocks, fuzzKey()),
                        -offset);
  return 0;
}
