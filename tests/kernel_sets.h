// The kernel sets the tests and fuzzers compare, by name: every AES set and
// every SHA-256 block kernel the library has, each present only where the
// CPU offers its instructions. The portable one comes first: it runs
// anywhere and is the reference for the others.
#ifndef QUARN_TESTS_KERNEL_SETS_H
#define QUARN_TESTS_KERNEL_SETS_H

#include <ostream>
#include <vector>

#include "aes_kernels.h"
#include "aes_operations.h"
#include "bytes.h"
#include "sha256_kernels.h"

namespace quarn_test {

using quarn::detail::AesKernels;
using quarn::detail::Sha256BlocksFn;

struct AesKernelSet {
  const char* name;
  const AesKernels* (*get)();  // nullptr when the CPU lacks the set
};

// Names the set in gtest's messages instead of dumping its bytes.
inline void PrintTo(const AesKernelSet& set, std::ostream* os) {
  *os << set.name;
}

inline const AesKernels* portableAesSet() {
  return &quarn::detail::portableAesKernels();
}

inline constexpr AesKernelSet kAesKernelSets[] = {
    {"portable", portableAesSet},
    {"aesni", quarn::detail::aesniKernels},
    {"vaes", quarn::detail::vaesKernels},
};

// The sets this CPU offers, portable first.
inline std::vector<const AesKernels*> availableAesSets() {
  std::vector<const AesKernels*> sets;
  for (const AesKernelSet& set : kAesKernelSets)
    if (const AesKernels* kernels = set.get()) sets.push_back(kernels);
  return sets;
}

// The key schedule a set writes for a key of the given shape; only the
// shape's leading key bytes count.
inline Bytes expandKey(const AesKernels& set, const KeyShape& shape,
                       const Bytes& key) {
  Bytes schedule(shape.scheduleBytes());
  set.expandKey(key.data(), shape.nk, schedule.data());
  return schedule;
}

struct Sha256Kernel {
  const char* name;
  Sha256BlocksFn compress;
};

// The SHA-256 block kernels this CPU offers, portable first.
inline std::vector<Sha256Kernel> availableSha256Kernels() {
  std::vector<Sha256Kernel> kernels = {
      {"portable", &SHA256Internal::portableBlocks}};
  if (Sha256BlocksFn shani = quarn::detail::sha256ShaniBlocks())
    kernels.push_back({"SHA-NI", shani});
  return kernels;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_KERNEL_SETS_H
