// SPDX-License-Identifier: BSD-2-Clause
// Many messages' SHA-256: 16 messages of 64 KiB and 16 of 64 B through one
// quarn_sha256_many call ("quarn"), against the same messages one at a time
// through the SHA256 class ("one-at-a-time") and through OpenSSL's
// EVP_Digest ("openssl"). A case named for a set, "SHA-256-many-avx512",
// runs that set's many-message kernels ("quarn") against its block kernel
// one message at a time ("one-at-a-time"), through the internal seams, for
// every set this CPU can run.
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_common.h"
#include "dispatch/kernel_selection.h"
#include "kernels/sha256/sha256_lanes.h"
#include "sha256.h"

namespace quarn::bench {
namespace {

struct Batch {
  const char* label;
  size_t count, bytes;
};

constexpr Batch kBatches[] = {{"16x64KiB", 16, 64 * KiB}, {"16x64B", 16, 64}};

// The messages of a batch, each in storage of its own, and the room for
// their digests.
struct Messages {
  explicit Messages(const Batch& batch) {
    for (size_t i = 0; i < batch.count; ++i) {
      storage.push_back(randomBytes(batch.bytes, i + 1));
      pointers.push_back(storage.back().data());
      lengths.push_back(batch.bytes);
    }
    digests.resize(32 * batch.count);
  }
  size_t totalBytes() const { return lengths.size() * lengths.front(); }

  std::vector<std::vector<unsigned char>> storage;
  std::vector<const unsigned char*> pointers;
  std::vector<uint64_t> lengths;
  std::vector<unsigned char> digests;
};

void benchManyCall(benchmark::State& state, Batch batch) {
  Messages m(batch);
  for (auto _ : state) {
    if (quarn_sha256_many(m.pointers.data(), m.lengths.data(),
                          m.pointers.size(), m.digests.data()) != QUARN_OK) {
      state.SkipWithError("quarn_sha256_many failed");
      break;
    }
    benchmark::DoNotOptimize(m.digests.data());
  }
  countBytes(state, m.totalBytes());
}

void benchClassLoop(benchmark::State& state, Batch batch) {
  Messages m(batch);
  SHA256 hasher;
  for (auto _ : state) {
    for (size_t i = 0; i < m.pointers.size(); ++i) {
      hasher.reset();
      hasher.add(m.pointers[i], m.lengths[i]);
      hasher.getHash(m.digests.data() + 32 * i);
    }
    benchmark::DoNotOptimize(m.digests.data());
  }
  countBytes(state, m.totalBytes());
}

void benchOpensslLoop(benchmark::State& state, Batch batch) {
  Messages m(batch);
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  for (auto _ : state) {
    for (size_t i = 0; i < m.pointers.size(); ++i)
      EVP_Digest(m.pointers[i], m.lengths[i], m.digests.data() + 32 * i,
                 nullptr, md, nullptr);
    benchmark::DoNotOptimize(m.digests.data());
  }
  EVP_MD_free(md);
  countBytes(state, m.totalBytes());
}

// A set's kernels for the batch: all messages at once or one per call.
void benchSet(benchmark::State& state, Batch batch,
              detail::Sha256ManyKernels kernels, bool oneAtATime) {
  Messages m(batch);
  for (auto _ : state) {
    if (oneAtATime)
      for (size_t i = 0; i < m.pointers.size(); ++i)
        detail::sha256Many(kernels, &m.pointers[i], &m.lengths[i], 1,
                           m.digests.data() + 32 * i);
    else
      detail::sha256Many(kernels, m.pointers.data(), m.lengths.data(),
                         m.pointers.size(), m.digests.data());
    benchmark::DoNotOptimize(m.digests.data());
  }
  countBytes(state, m.totalBytes());
}

}  // namespace

void registerSha256ManyBenchmarks() {
  for (const Batch& batch : kBatches) {
    const Size size = {batch.label, batch.bytes};
    benchmark::RegisterBenchmark(
        benchName("SHA-256-many", size, "quarn").c_str(), benchManyCall, batch);
    benchmark::RegisterBenchmark(
        benchName("SHA-256-many", size, "one-at-a-time").c_str(),
        benchClassLoop, batch);
    benchmark::RegisterBenchmark(
        benchName("SHA-256-many", size, "openssl").c_str(), benchOpensslLoop,
        batch);
  }
  for (const auto& candidate : detail::sha256Candidates()) {
    if (!candidate.kernels()) continue;
    const detail::Sha256ManyKernels kernels =
        detail::sha256ManyKernelsOf(candidate);
    const std::string useCase = std::string("SHA-256-many-") + candidate.name;
    for (const Batch& batch : kBatches) {
      const Size size = {batch.label, batch.bytes};
      benchmark::RegisterBenchmark(benchName(useCase, size, "quarn").c_str(),
                                   benchSet, batch, kernels, false);
      benchmark::RegisterBenchmark(
          benchName(useCase, size, "one-at-a-time").c_str(), benchSet, batch,
          kernels, true);
    }
  }
}

}  // namespace quarn::bench
