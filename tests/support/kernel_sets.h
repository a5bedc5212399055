// SPDX-License-Identifier: BSD-2-Clause
// Every kernel set the tests and fuzzers compare, by name: the library's
// own, and the emulated builds of the VAES (YMM and ZMM) and SHA-NI kernels
// that the library never chooses. A getter returns nullptr when this CPU cannot
// run its set. The portable one comes first in each table: it runs anywhere and
// is the reference the others are checked against.
#ifndef QUARN_TESTS_KERNEL_SETS_H
#define QUARN_TESTS_KERNEL_SETS_H

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "aes_operations.h"
#include "bytes.h"
#include "emulated_kernels.h"
#include "kernels/aes/aes_inverse_keys.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/gcm/gcm_kernels.h"
#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_lanes.h"

namespace quarn_test {

using quarn::detail::AesKernels;
using quarn::detail::Sha256BlocksFn;

struct AesKernelSet {
  const char* name;
  const AesKernels* (*get)();  // nullptr when the CPU lacks the set
};

inline const AesKernels* portableAesSet() {
  return &quarn::detail::portableAesKernels();
}

inline const AesKernels* bitslicedAesSet() {
  return &quarn::detail::bitslicedAesKernels();
}

inline constexpr AesKernelSet kAesKernelSets[] = {
    {"portable", portableAesSet},
    {"bitsliced", bitslicedAesSet},
    {"aesni", quarn::detail::aesniKernels},
    {"vaes", quarn::detail::vaesKernels},
    {"vaes512", quarn::detail::vaes512Kernels},
    {"vaes-emulated", quarn::detail::emulatedVaesKernels},
    {"vaes512-emulated", quarn::detail::emulatedVaes512Kernels},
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

// A key's round keys as the span kernels read them: the schedule and the
// inverse cipher's keys made from it (vector storage is 16-byte aligned).
struct SpanKeyBytes {
  SpanKeyBytes(Bytes keySchedule, unsigned int rounds)
      : schedule(std::move(keySchedule)), inverse(schedule.size()) {
    quarn::detail::inverseRoundKeys(schedule.data(), rounds, inverse.data());
  }
  quarn::detail::AesSpanKeys keys() const {
    return {schedule.data(), inverse.data()};
  }

  Bytes schedule;
  Bytes inverse;
};

struct Sha256Kernel {
  const char* name;
  Sha256BlocksFn (*get)();  // nullptr when the CPU lacks the kernel
};

inline Sha256BlocksFn portableSha256Kernel() {
  return &quarn::detail::portableSha256Blocks;
}

inline constexpr Sha256Kernel kSha256Kernels[] = {
    {"portable", portableSha256Kernel},
    {"sha-ni", quarn::detail::sha256ShaniBlocks},
    {"avx2", quarn::detail::sha256Avx2Blocks},
    {"sha-ni-emulated", quarn::detail::emulatedSha256ShaniBlocks},
};

// A kernel this CPU can run.
struct AvailableSha256Kernel {
  const char* name;
  Sha256BlocksFn compress;
};

// The SHA-256 block kernels this CPU offers, portable first.
inline std::vector<AvailableSha256Kernel> availableSha256Kernels() {
  std::vector<AvailableSha256Kernel> kernels;
  for (const Sha256Kernel& k : kSha256Kernels)
    if (Sha256BlocksFn compress = k.get())
      kernels.push_back({k.name, compress});
  return kernels;
}

// --- GCM ------------------------------------------------------------------

using quarn::detail::GcmKernels;

struct GcmKernelSet {
  const char* name;
  const GcmKernels* (*get)();  // nullptr when the CPU lacks the set
};

// The portable GCM set on the AES set `Aes` returns, which counter mode and
// the key expansion run on.
template <const AesKernels* (*Aes)()>
const GcmKernels* portableGcmOn() {
  const AesKernels* aes = Aes();
  if (!aes) return nullptr;
  static const GcmKernels kernels = quarn::detail::portableGcmKernels(*aes);
  return &kernels;
}

inline constexpr GcmKernelSet kGcmKernelSets[] = {
    {"portable", portableGcmOn<portableAesSet>},
    {"portable-bitsliced", portableGcmOn<bitslicedAesSet>},
    {"portable-aesni", portableGcmOn<quarn::detail::aesniKernels>},
    {"portable-vaes", portableGcmOn<quarn::detail::vaesKernels>},
    {"aesni", quarn::detail::aesniGcmKernels},
    {"vaes", quarn::detail::vaesGcmKernels},
    {"vaes512", quarn::detail::vaes512GcmKernels},
    {"vaes-emulated", quarn::detail::emulatedVaesGcmKernels},
    {"vaes512-emulated", quarn::detail::emulatedVaes512GcmKernels},
};

// The GCM sets this CPU offers, portable first.
inline std::vector<const GcmKernels*> availableGcmSets() {
  std::vector<const GcmKernels*> sets;
  for (const GcmKernelSet& set : kGcmKernelSets)
    if (const GcmKernels* kernels = set.get()) sets.push_back(kernels);
  return sets;
}

// --- SHA-256 lanes ---------------------------------------------------------

// The lane kernels beneath the many-message SHA-256, and the emulated
// builds of the SHA-NI streams and of the 16 AVX-512 lanes.
struct Sha256LaneSet {
  const char* name;
  quarn::detail::Sha256LaneKernel (*get)();  // compress null: CPU lacks it
};

inline constexpr Sha256LaneSet kSha256LaneSets[] = {
    {"sha-ni", quarn::detail::sha256ShaniLanes},
    {"avx512", quarn::detail::sha256Avx512Lanes},
    {"avx2", quarn::detail::sha256Avx2Lanes},
    {"sha-ni-emulated", quarn::detail::emulatedSha256ShaniLanes},
    {"avx512-emulated", quarn::detail::emulatedSha256Avx512Lanes},
};

// A lane kernel call over `blocks` contiguous blocks at lanes[j] for each
// lane j, of which the first inPlace[j] are read there and the rest from a
// copy elsewhere, as the frame passes a message's padded final blocks.
struct SplitLaneCall {
  SplitLaneCall(const std::vector<const unsigned char*>& lanes, size_t blocks,
                const std::vector<size_t>& inPlace) {
    call.blocks = blocks;
    tails.reserve(lanes.size());
    for (size_t j = 0; j < lanes.size(); ++j) {
      const unsigned char* rest = lanes[j] + 64 * inPlace[j];
      tails.emplace_back(rest, rest + 64 * (blocks - inPlace[j]));
      call.data[j] = lanes[j];
      call.tail[j] = tails.back().data();
      call.inPlace[j] = inPlace[j];
    }
  }
  SplitLaneCall(const SplitLaneCall&) = delete;
  SplitLaneCall& operator=(const SplitLaneCall&) = delete;

  quarn::detail::Sha256LaneBlocks call{};
  std::vector<Bytes> tails;
};

// Names a set in gtest's messages instead of dumping its bytes.
inline void PrintTo(const AesKernelSet& set, std::ostream* os) {
  *os << set.name;
}
inline void PrintTo(const Sha256Kernel& kernel, std::ostream* os) {
  *os << kernel.name;
}
inline void PrintTo(const GcmKernelSet& set, std::ostream* os) {
  *os << set.name;
}

inline void PrintTo(const Sha256LaneSet& set, std::ostream* os) {
  *os << set.name;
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
