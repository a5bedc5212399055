// SPDX-License-Identifier: BSD-2-Clause
// Seal and open through the C entry points and through the C++ functions
// against the floor of a seal: OpenSSL AES-128 ECB over the container's
// bytes with a context and key set up once and reused. The C entry points
// work between caller buffers allocated and touched before timing; the C++
// calls run as a caller who reuses its vectors writes them. Throughput
// counts payload bytes for every implementation, so the ratio of two figures
// is the ratio of their times. Two bounds run beside them: AES-128 ECB over
// the container on quarn's own kernels, and, for decompress_image, the C
// entry point into a vector grown for it.
#include <openssl/evp.h>

#include <utility>

#include "bench_common.h"
#include "compressor.h"
#include "dispatch/active_kernels.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"
#include "platform/secret_memory.h"

namespace quarn::bench {
namespace {

using Bytes = std::vector<unsigned char>;

const Size kSizes[] = {{"1KiB", KiB}, {"1MiB", MiB}, {"64MiB", 64 * MiB}};
// The C++ calls are measured from 1 MiB up, where their vector work shows;
// at 1 KiB the stopped clock of the moved-in open would blur the figure.
bool measureCpp(const Size& size) { return size.bytes >= MiB; }

uint64_t containerLength(uint64_t payload) {
  return (payload + QUARN_CONTAINER_OVERHEAD + 15) / 16 * 16;
}

const std::vector<unsigned char>& libraryKey() {
  static const std::vector<unsigned char> key = randomBytes(16, 7);
  return key;
}

void benchSeal(benchmark::State& state, size_t n) {
  std::vector<unsigned char> payload = randomBytes(n, 1);
  std::vector<unsigned char> container(containerLength(n), 0);
  for (auto _ : state) {
    uint64_t outlen = 0;
    if (c_compress_image(payload.data(), n, container.data(), outlen) != 0) {
      state.SkipWithError("c_compress_image failed");
      break;
    }
    benchmark::DoNotOptimize(outlen);
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// c_decompress_image into the payload buffer, or with `growVector` into a
// payload vector emptied and grown for it on every call, as decompress_image
// grows its own: a vector cannot grow without setting its new bytes, so
// that is the least a decompress_image can cost.
void benchOpen(benchmark::State& state, size_t n, bool growVector) {
  std::vector<unsigned char> payload = randomBytes(n, 1);
  std::vector<unsigned char> container(containerLength(n), 0);
  uint64_t clen = 0;
  if (c_compress_image(payload.data(), n, container.data(), clen) != 0) {
    state.SkipWithError("c_compress_image failed");
    return;
  }
  for (auto _ : state) {
    if (growVector) {
      payload.clear();
      payload.resize(n);
    }
    uint64_t outlen = 0;
    if (c_decompress_image(container.data(), clen, payload.data(), outlen) !=
        0) {
      state.SkipWithError("c_decompress_image failed");
      break;
    }
    benchmark::DoNotOptimize(outlen);
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// compress_image into one vector reused from call to call, which an untimed
// first call has grown, as the C calls' buffers are allocated and touched
// before timing; or with `fresh` into a new, empty vector every time,
// released after the call.
void benchSealCpp(benchmark::State& state, size_t n, bool fresh) {
  Bytes payload = randomBytes(n, 1);
  Bytes reused;
  if (!fresh) compress_image(payload.data(), n, reused);
  for (auto _ : state) {
    Bytes newOne;
    Bytes& container = fresh ? newOne : reused;
    if (compress_image(payload.data(), n, container) != 0) {
      state.SkipWithError("compress_image failed");
      break;
    }
    benchmark::DoNotOptimize(container.data());
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// How decompress_image gets its by-value container, and where it appends.
enum class OpenCall {
  // The caller is done with its container and moves it in: the copy that
  // stands for it is made while the clock is stopped. One payload vector,
  // grown by an untimed first call and emptied before each call, takes the
  // payloads.
  kMovedIn,
  // The caller keeps its container, so the call copies it (timed), into the
  // payload vector of kMovedIn.
  kCopiedIn,
  // Moved in as above, into a new, empty payload vector every time,
  // released after the call.
  kMovedInFresh,
};

void benchOpenCpp(benchmark::State& state, size_t n, OpenCall call) {
  Bytes sealed;
  Bytes reused = randomBytes(n, 1);
  if (compress_image(reused.data(), n, sealed) != 0) {
    state.SkipWithError("compress_image failed");
    return;
  }
  // reused already holds n bytes, so the payload vector's room is there.
  const bool moveIn = call != OpenCall::kCopiedIn;
  for (auto _ : state) {
    Bytes newOne;
    Bytes& payload = call == OpenCall::kMovedInFresh ? newOne : reused;
    payload.clear();
    int status;
    if (moveIn) {
      state.PauseTiming();
      Bytes copy = sealed;
      state.ResumeTiming();
      status = decompress_image(std::move(copy), payload);
    } else {
      status = decompress_image(sealed, payload);
    }
    if (status != 0) {
      state.SkipWithError("decompress_image failed");
      break;
    }
    benchmark::DoNotOptimize(payload.data());
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// The same AES-128 ECB on quarn's own kernel set, the key expanded once:
// what a seal or open costs at least on the kernels it runs, so that the
// C figures divided by these give the share of each call's fixed work.
void benchEcbKernel(benchmark::State& state, size_t n, bool encrypt) {
  const size_t blocks = containerLength(n) / 16;
  const std::vector<unsigned char> in = randomBytes(16 * blocks, 1);
  std::vector<unsigned char> out(in.size(), 0);
  const detail::AesKernels& kernels = detail::activeAesKernels();
  const detail::AesBlockKernel cipher =
      encrypt ? kernels.ecbEncrypt : kernels.ecbDecrypt;
  detail::SecretBuffer schedule(
      detail::aesScheduleBytes(detail::kAes128Rounds));
  kernels.expandKey(libraryKey().data(), detail::kAes128KeyWords,
                    schedule.data());
  unsigned char unusedChain[16] = {};
  for (auto _ : state) {
    cipher(schedule.data(), detail::kAes128Rounds, unusedChain, in.data(),
           out.data(), blocks);
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// AES-128 ECB over the container length, one reused context: what any seal
// or open has to spend at least.
void benchEcbFloor(benchmark::State& state, size_t n, int encrypt) {
  const size_t clen = containerLength(n);
  std::vector<unsigned char> in = randomBytes(clen, 1);
  std::vector<unsigned char> out(clen, 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (!ctx ||
      EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, libraryKey().data(),
                        nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    state.SkipWithError("OpenSSL set-up failed");
    EVP_CIPHER_CTX_free(ctx);
    return;
  }
  for (auto _ : state) {
    int written = 0;
    if (EVP_CipherUpdate(ctx, out.data(), &written, in.data(),
                         static_cast<int>(clen)) != 1) {
      state.SkipWithError("EVP_CipherUpdate failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(ctx);
  countBytes(state, n);
}

}  // namespace

void registerSealBenchmarks() {
  const std::vector<unsigned char>& key = libraryKey();
  c_set_library_key(key.data(), key.size());
  for (const Size& size : kSizes) {
    benchmark::RegisterBenchmark(benchName("seal", size, "quarn").c_str(),
                                 benchSeal, size.bytes);
    if (measureCpp(size)) {
      benchmark::RegisterBenchmark(benchName("seal", size, "cpp").c_str(),
                                   benchSealCpp, size.bytes, false);
      benchmark::RegisterBenchmark(benchName("seal", size, "cpp-fresh").c_str(),
                                   benchSealCpp, size.bytes, true);
    }
    benchmark::RegisterBenchmark(benchName("seal", size, "kernel").c_str(),
                                 benchEcbKernel, size.bytes, true);
    benchmark::RegisterBenchmark(benchName("seal", size, "openssl").c_str(),
                                 benchEcbFloor, size.bytes, 1);
  }
  for (const Size& size : kSizes) {
    benchmark::RegisterBenchmark(benchName("open", size, "quarn").c_str(),
                                 benchOpen, size.bytes, false);
    if (measureCpp(size)) {
      benchmark::RegisterBenchmark(benchName("open", size, "cpp").c_str(),
                                   benchOpenCpp, size.bytes,
                                   OpenCall::kMovedIn);
      benchmark::RegisterBenchmark(benchName("open", size, "cpp-copy").c_str(),
                                   benchOpenCpp, size.bytes,
                                   OpenCall::kCopiedIn);
      benchmark::RegisterBenchmark(benchName("open", size, "cpp-fresh").c_str(),
                                   benchOpenCpp, size.bytes,
                                   OpenCall::kMovedInFresh);
      benchmark::RegisterBenchmark(benchName("open", size, "c-grown").c_str(),
                                   benchOpen, size.bytes, true);
    }
    benchmark::RegisterBenchmark(benchName("open", size, "kernel").c_str(),
                                 benchEcbKernel, size.bytes, false);
    benchmark::RegisterBenchmark(benchName("open", size, "openssl").c_str(),
                                 benchEcbFloor, size.bytes, 0);
  }
}

}  // namespace quarn::bench
