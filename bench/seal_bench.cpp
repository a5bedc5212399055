// Seal and open through the C entry points against the floor of a seal:
// OpenSSL AES-128 ECB over the container's bytes with a context and key set
// up once and reused. All buffers are the caller's, allocated and touched
// before timing. Throughput counts payload bytes for every implementation,
// so the ratio of two figures is the ratio of their times.
#include <openssl/evp.h>

#include "bench_common.h"
#include "compressor.h"

namespace quarn::bench {
namespace {

const Size kSizes[] = {{"1KiB", KiB}, {"1MiB", MiB}, {"64MiB", 64 * MiB}};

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

void benchOpen(benchmark::State& state, size_t n) {
  std::vector<unsigned char> payload = randomBytes(n, 1);
  std::vector<unsigned char> container(containerLength(n), 0);
  uint64_t clen = 0;
  if (c_compress_image(payload.data(), n, container.data(), clen) != 0) {
    state.SkipWithError("c_compress_image failed");
    return;
  }
  for (auto _ : state) {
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
    benchmark::RegisterBenchmark(benchName("seal", size, "openssl").c_str(),
                                 benchEcbFloor, size.bytes, 1);
  }
  for (const Size& size : kSizes) {
    benchmark::RegisterBenchmark(benchName("open", size, "quarn").c_str(),
                                 benchOpen, size.bytes);
    benchmark::RegisterBenchmark(benchName("open", size, "openssl").c_str(),
                                 benchEcbFloor, size.bytes, 0);
  }
}

}  // namespace quarn::bench
