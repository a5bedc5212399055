// Every kernel set the tests run: the library's own, and the emulated builds
// of the VAES and SHA-NI kernels that the library never chooses. A getter
// returns nullptr when this CPU cannot run its set. The portable one comes
// first in each table: it is the reference the others are checked against.
#ifndef QUARN_TESTS_KERNEL_SETS_H
#define QUARN_TESTS_KERNEL_SETS_H

#include <algorithm>
#include <ostream>
#include <string>

#include "aes_kernels.h"
#include "emulation/emulated_kernels.h"
#include "sha256_kernels.h"

namespace quarn_test {

struct AesKernelSet {
  const char* name;
  const quarn::detail::AesKernels* (*get)();
};

inline const quarn::detail::AesKernels* portableAesSet() {
  return &quarn::detail::portableAesKernels();
}

inline constexpr AesKernelSet kAesKernelSets[] = {
    {"portable", portableAesSet},
    {"aesni", quarn::detail::aesniKernels},
    {"vaes", quarn::detail::vaesKernels},
    {"vaes-emulated", quarn::detail::emulatedVaesKernels},
};

struct Sha256Kernel {
  const char* name;
  quarn::detail::Sha256BlocksFn (*get)();
};

inline quarn::detail::Sha256BlocksFn portableSha256Kernel() {
  return &quarn::detail::portableSha256Blocks;
}

inline constexpr Sha256Kernel kSha256Kernels[] = {
    {"portable", portableSha256Kernel},
    {"sha-ni", quarn::detail::sha256ShaniBlocks},
    {"sha-ni-emulated", quarn::detail::emulatedSha256ShaniBlocks},
};

// Names a set in gtest's messages instead of dumping its bytes.
inline void PrintTo(const AesKernelSet& set, std::ostream* os) {
  *os << set.name;
}
inline void PrintTo(const Sha256Kernel& kernel, std::ostream* os) {
  *os << kernel.name;
}

// A set's name as part of a gtest name, which allows no '-'.
template <class ParamInfo>
std::string kernelTestName(const ParamInfo& info) {
  std::string name = info.param.name;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_KERNEL_SETS_H
