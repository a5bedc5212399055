// SPDX-License-Identifier: BSD-2-Clause
// AES-128-GCM over 16 KiB chunks against OpenSSL's EVP AES-128-GCM: a
// 64 MiB message cut into chunks as the authenticated container cuts it,
// chunk i sealed (or opened) under the base nonce XOR i, each with its tag,
// apart from the input. quarn: the key made once (Aes128Gcm) on the chosen
// set ("quarn") and on each set the CPU offers; OpenSSL: one context with
// the key set once, the nonce set per chunk, as a caller of EVP would.
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_common.h"
#include "dispatch/active_kernels.h"
#include "kernels/gcm/aes128_gcm.h"

namespace quarn::bench {
namespace {

using detail::Aes128Gcm;
using detail::GcmKernels;
using detail::kGcmTagBytes;
using Bytes = std::vector<unsigned char>;

constexpr size_t kChunk = 16 * KiB;
constexpr size_t kMessage = 64 * MiB;
constexpr size_t kChunks = kMessage / kChunk;
constexpr Size kSize{"64MiB-in-16KiB-chunks", kMessage};

const Bytes& key() {
  static const Bytes k = randomBytes(16, 11);
  return k;
}
const Bytes& baseNonce() {
  static const Bytes n = randomBytes(12, 12);
  return n;
}

void chunkNonce(size_t i, unsigned char nonce[12]) {
  std::memcpy(nonce, baseNonce().data(), 12);
  for (int b = 0; b < 8; ++b)
    nonce[11 - b] ^=
        static_cast<unsigned char>(static_cast<uint64_t>(i) >> (8 * b));
}

// The sealed message: every chunk's ciphertext, then its tag.
Bytes sealWithQuarn(const GcmKernels& set, const Bytes& plaintext) {
  const Aes128Gcm gcm(set, key().data());
  Bytes sealed(kChunks * (kChunk + kGcmTagBytes));
  unsigned char nonce[12];
  for (size_t i = 0; i < kChunks; ++i) {
    chunkNonce(i, nonce);
    unsigned char* out = sealed.data() + i * (kChunk + kGcmTagBytes);
    gcm.seal(nonce, plaintext.data() + i * kChunk, kChunk, out, out + kChunk);
  }
  return sealed;
}

void benchQuarnSeal(benchmark::State& state, const GcmKernels* set) {
  const Bytes plaintext = randomBytes(kMessage);
  const Aes128Gcm gcm(*set, key().data());
  Bytes sealed(kChunks * (kChunk + kGcmTagBytes));
  unsigned char nonce[12];
  for (auto _ : state) {
    for (size_t i = 0; i < kChunks; ++i) {
      chunkNonce(i, nonce);
      unsigned char* out = sealed.data() + i * (kChunk + kGcmTagBytes);
      gcm.seal(nonce, plaintext.data() + i * kChunk, kChunk, out, out + kChunk);
    }
    benchmark::DoNotOptimize(sealed.data());
  }
  countBytes(state, kMessage);
}

void benchQuarnOpen(benchmark::State& state, const GcmKernels* set) {
  const Bytes sealed = sealWithQuarn(*set, randomBytes(kMessage));
  const Aes128Gcm gcm(*set, key().data());
  Bytes opened(kMessage);
  unsigned char nonce[12];
  for (auto _ : state) {
    for (size_t i = 0; i < kChunks; ++i) {
      chunkNonce(i, nonce);
      const unsigned char* in = sealed.data() + i * (kChunk + kGcmTagBytes);
      if (!gcm.open(nonce, in, kChunk, in + kChunk,
                    opened.data() + i * kChunk)) {
        state.SkipWithError("a chunk did not open");
        return;
      }
    }
    benchmark::DoNotOptimize(opened.data());
  }
  countBytes(state, kMessage);
}

void benchOpensslSeal(benchmark::State& state) {
  const Bytes plaintext = randomBytes(kMessage);
  Bytes sealed(kChunks * (kChunk + kGcmTagBytes));
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key().data(), nullptr);
  unsigned char nonce[12];
  int n = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kChunks; ++i) {
      chunkNonce(i, nonce);
      unsigned char* out = sealed.data() + i * (kChunk + kGcmTagBytes);
      EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
      EVP_EncryptUpdate(ctx, out, &n, plaintext.data() + i * kChunk,
                        static_cast<int>(kChunk));
      EVP_EncryptFinal_ex(ctx, out + kChunk, &n);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagBytes,
                          out + kChunk);
    }
    benchmark::DoNotOptimize(sealed.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  countBytes(state, kMessage);
}

void benchOpensslOpen(benchmark::State& state) {
  const Bytes sealed =
      sealWithQuarn(detail::activeGcmKernels(), randomBytes(kMessage));
  Bytes opened(kMessage);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key().data(), nullptr);
  unsigned char nonce[12];
  int n = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < kChunks; ++i) {
      chunkNonce(i, nonce);
      const unsigned char* in = sealed.data() + i * (kChunk + kGcmTagBytes);
      EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
      EVP_DecryptUpdate(ctx, opened.data() + i * kChunk, &n, in,
                        static_cast<int>(kChunk));
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagBytes,
                          const_cast<unsigned char*>(in + kChunk));
      if (EVP_DecryptFinal_ex(ctx, opened.data() + i * kChunk + n, &n) != 1) {
        state.SkipWithError("OpenSSL refused a chunk");
        break;
      }
    }
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(ctx);
  countBytes(state, kMessage);
}

// The sets this CPU offers, besides the chosen one ("quarn").
std::vector<const GcmKernels*> offeredSets() {
  static const GcmKernels portable =
      detail::portableGcmKernels(detail::activeAesKernels());
  std::vector<const GcmKernels*> sets = {&portable};
  for (const GcmKernels* set :
       {detail::aesniGcmKernels(), detail::vaesGcmKernels(),
        detail::vaes512GcmKernels()})
    if (set) sets.push_back(set);
  return sets;
}

}  // namespace

bool gcmOutputsAgree() {
  const Bytes plaintext = randomBytes(kMessage);
  const Bytes ours = sealWithQuarn(detail::activeGcmKernels(), plaintext);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key().data(), nullptr);
  unsigned char nonce[12], theirs[kChunk + kGcmTagBytes];
  int n = 0;
  bool agree = true;
  for (size_t i = 0; i < kChunks && agree; i += 97) {
    chunkNonce(i, nonce);
    EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(ctx, theirs, &n, plaintext.data() + i * kChunk,
                      static_cast<int>(kChunk));
    EVP_EncryptFinal_ex(ctx, theirs + kChunk, &n);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagBytes,
                        theirs + kChunk);
    agree = std::memcmp(theirs, ours.data() + i * sizeof theirs,
                        sizeof theirs) == 0;
  }
  EVP_CIPHER_CTX_free(ctx);
  if (!agree) std::fprintf(stderr, "AES-128-GCM: quarn and OpenSSL differ\n");
  return agree;
}

void registerGcmBenchmarks() {
  const GcmKernels* active = &detail::activeGcmKernels();
  benchmark::RegisterBenchmark(benchName("GCM-seal", kSize, "quarn").c_str(),
                               benchQuarnSeal, active);
  for (const GcmKernels* set : offeredSets())
    benchmark::RegisterBenchmark(
        benchName("GCM-seal", kSize, set->name).c_str(), benchQuarnSeal, set);
  benchmark::RegisterBenchmark(benchName("GCM-seal", kSize, "openssl").c_str(),
                               benchOpensslSeal);
  benchmark::RegisterBenchmark(benchName("GCM-open", kSize, "quarn").c_str(),
                               benchQuarnOpen, active);
  for (const GcmKernels* set : offeredSets())
    benchmark::RegisterBenchmark(
        benchName("GCM-open", kSize, set->name).c_str(), benchQuarnOpen, set);
  benchmark::RegisterBenchmark(benchName("GCM-open", kSize, "openssl").c_str(),
                               benchOpensslOpen);
}

}  // namespace quarn::bench
