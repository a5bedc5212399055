// SPDX-License-Identifier: BSD-2-Clause
// Helpers shared by the benchmark sources.
//
// Every benchmark is named "<case>/<size>/<implementation>", where the
// implementation is "quarn" (the public interface), the name of a kernel set
// ("portable", "bitsliced", "aesni": that set through the internal seam) or
// "openssl" (libcrypto's EVP interface), or such a name and a mode
// ("aesni-CBC", "openssl-ECB") where a case compares modes. A case named for
// a kernel, such as
// "SHA-256-avx2", runs its "quarn" figure on that kernel through the internal
// seam. report.py groups the names by case and size and prints the ratio of
// each quarn figure to the OpenSSL one.
#ifndef QUARN_BENCH_COMMON_H
#define QUARN_BENCH_COMMON_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarn::bench {

struct Size {
  const char* label;
  size_t bytes;
};

constexpr size_t KiB = 1024;
constexpr size_t MiB = 1024 * KiB;

// Deterministic pseudo-random bytes: benchmark inputs only need to be
// incompressible and the same from run to run.
inline std::vector<unsigned char> randomBytes(size_t n, uint64_t seed = 1) {
  std::vector<unsigned char> v(n);
  uint64_t x = seed * 0x9e3779b97f4a7c15u + 1;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<unsigned char>(x >> 32);
  }
  return v;
}

inline std::string benchName(const std::string& useCase, const Size& size,
                             const char* implementation) {
  return useCase + "/" + size.label + "/" + implementation;
}

// Every iteration processes `bytes` bytes of the case.
inline void countBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(bytes));
}

void registerAesBenchmarks();
void registerSha256Benchmarks();
void registerSha256ManyBenchmarks();
void registerSealBenchmarks();
void registerStreamBenchmarks();
void registerAuthenticatedBenchmarks();
void registerGcmBenchmarks();

// Cross-checks run once before timing: each returns false (after printing
// what differs) when quarn and OpenSSL disagree on the bytes of a case.
bool aesOutputsAgree();
bool sha256OutputsAgree();
bool gcmOutputsAgree();

}  // namespace quarn::bench

#endif  // QUARN_BENCH_COMMON_H
