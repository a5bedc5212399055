// SPDX-License-Identifier: BSD-2-Clause
// SHA-256 through SHA256::add and getHash(buffer), the hasher reset on every
// iteration, against OpenSSL's one-shot EVP_Digest. The portable path, and
// the "SHA-256-avx2" case on CPUs with AVX2 and BMI2, run the same add and
// final-block code on that block kernel through the internal seam. At 64 B
// the two compressions of the message alone ("blocks") show the bound.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "bench_common.h"
#include "classes/sha256_internal.h"
#include "dispatch/active_kernels.h"
#include "kernels/sha256/sha256_kernels.h"
#include "sha256.h"

namespace quarn::bench {
namespace {

const Size kSizes[] = {{"64B", 64},
                       {"1KiB", KiB},
                       {"64KiB", 64 * KiB},
                       {"1MiB", MiB},
                       {"64MiB", 64 * MiB}};
const Size kAvx2Sizes[] = {{"64B", 64}, {"1MiB", MiB}, {"64MiB", 64 * MiB}};

void hashWithQuarn(SHA256& hasher, const std::vector<unsigned char>& data,
                   unsigned char digest[SHA256::HashBytes]) {
  hasher.reset();
  hasher.add(data.data(), data.size());
  hasher.getHash(digest);
}

void hashOnKernel(SHA256& hasher, const std::vector<unsigned char>& data,
                  unsigned char digest[SHA256::HashBytes],
                  detail::Sha256BlocksFn kernel) {
  hasher.reset();
  SHA256Internal::add(hasher, data.data(), data.size(), kernel);
  // The final blocks go into a copy, as getHash leaves the hasher unchanged.
  SHA256 last = hasher;
  SHA256Internal::processBuffer(last, kernel);
  // Each word big-endian, written whole, as getHash writes them.
  const auto words = SHA256Internal::hashState(last);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint32_t bigEndian = __builtin_bswap32(words[i]);
    std::memcpy(digest + 4 * i, &bigEndian, sizeof bigEndian);
  }
}

// The digest is fetched from OpenSSL's provider once, outside the timed
// loop, as a careful caller does once per process.
using FetchedDigest = std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)>;

FetchedDigest fetchSha256() {
  return FetchedDigest(EVP_MD_fetch(nullptr, "SHA256", nullptr), EVP_MD_free);
}

bool hashWithOpenssl(const EVP_MD* md, const std::vector<unsigned char>& data,
                     unsigned char digest[SHA256::HashBytes]) {
  unsigned int n = 0;
  return md &&
         EVP_Digest(data.data(), data.size(), digest, &n, md, nullptr) == 1 &&
         n == SHA256::HashBytes;
}

void benchQuarn(benchmark::State& state, size_t n) {
  const std::vector<unsigned char> data = randomBytes(n);
  SHA256 hasher;
  unsigned char digest[SHA256::HashBytes];
  for (auto _ : state) {
    hashWithQuarn(hasher, data, digest);
    benchmark::DoNotOptimize(digest);
  }
  countBytes(state, n);
}

void benchKernel(benchmark::State& state, size_t n,
                 detail::Sha256BlocksFn kernel) {
  const std::vector<unsigned char> data = randomBytes(n);
  SHA256 hasher;
  unsigned char digest[SHA256::HashBytes];
  for (auto _ : state) {
    hashOnKernel(hasher, data, digest, kernel);
    benchmark::DoNotOptimize(digest);
  }
  countBytes(state, n);
}

// The compressions of a 64-byte message alone, its data block and then its
// padding block, one kernel call each as the hasher makes them: the least a
// hash of 64 bytes costs on that kernel.
void benchCompressionsOf64Bytes(benchmark::State& state,
                                detail::Sha256BlocksFn kernel) {
  const std::vector<unsigned char> data = randomBytes(SHA256::BlockSize);
  unsigned char padding[SHA256::BlockSize] = {0x80};
  padding[SHA256::BlockSize - 2] = 0x02;  // the length: 512 bits
  // The state a new hasher starts from, H(0).
  const auto initial = SHA256Internal::hashState(SHA256());
  for (auto _ : state) {
    auto words = initial;
    kernel(words.data(), data.data(), 1);
    kernel(words.data(), padding, 1);
    benchmark::DoNotOptimize(words);
  }
  countBytes(state, SHA256::BlockSize);
}

void benchOpenssl(benchmark::State& state, size_t n) {
  const std::vector<unsigned char> data = randomBytes(n);
  const FetchedDigest md = fetchSha256();
  unsigned char digest[SHA256::HashBytes];
  for (auto _ : state) {
    if (!hashWithOpenssl(md.get(), data, digest)) {
      state.SkipWithError("EVP_Digest failed");
      break;
    }
    benchmark::DoNotOptimize(digest);
  }
  countBytes(state, n);
}

}  // namespace

void registerSha256Benchmarks() {
  benchmark::RegisterBenchmark("SHA-256/64B/blocks", benchCompressionsOf64Bytes,
                               detail::activeSha256Blocks());
  for (const Size& size : kSizes) {
    benchmark::RegisterBenchmark(benchName("SHA-256", size, "quarn").c_str(),
                                 benchQuarn, size.bytes);
    benchmark::RegisterBenchmark(benchName("SHA-256", size, "portable").c_str(),
                                 benchKernel, size.bytes,
                                 detail::portableSha256Blocks);
    benchmark::RegisterBenchmark(benchName("SHA-256", size, "openssl").c_str(),
                                 benchOpenssl, size.bytes);
  }
  const detail::Sha256BlocksFn avx2 = detail::sha256Avx2Blocks();
  if (!avx2) return;
  benchmark::RegisterBenchmark("SHA-256-avx2/64B/blocks",
                               benchCompressionsOf64Bytes, avx2);
  for (const Size& size : kAvx2Sizes) {
    benchmark::RegisterBenchmark(
        benchName("SHA-256-avx2", size, "quarn").c_str(), benchKernel,
        size.bytes, avx2);
    benchmark::RegisterBenchmark(
        benchName("SHA-256-avx2", size, "openssl").c_str(), benchOpenssl,
        size.bytes);
  }
}

bool sha256OutputsAgree() {
  for (size_t n : {size_t{0}, size_t{55}, size_t{64}, size_t{1000}}) {
    const std::vector<unsigned char> data = randomBytes(n);
    SHA256 hasher;
    unsigned char ours[SHA256::HashBytes];
    unsigned char portable[SHA256::HashBytes];
    unsigned char avx2[SHA256::HashBytes];
    unsigned char theirs[SHA256::HashBytes];
    hashWithQuarn(hasher, data, ours);
    hashOnKernel(hasher, data, portable, detail::portableSha256Blocks);
    const detail::Sha256BlocksFn avx2Kernel = detail::sha256Avx2Blocks();
    if (avx2Kernel) hashOnKernel(hasher, data, avx2, avx2Kernel);
    if (!hashWithOpenssl(fetchSha256().get(), data, theirs) ||
        std::memcmp(ours, theirs, sizeof ours) != 0 ||
        std::memcmp(portable, theirs, sizeof portable) != 0 ||
        (avx2Kernel && std::memcmp(avx2, theirs, sizeof avx2) != 0)) {
      std::fprintf(stderr, "SHA-256 of %zu bytes: quarn and OpenSSL differ\n",
                   n);
      return false;
    }
  }
  return true;
}

}  // namespace quarn::bench
