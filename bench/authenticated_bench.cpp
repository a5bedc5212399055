// SPDX-License-Identifier: BSD-2-Clause
// The authenticated container's one-call seal and open against OpenSSL
// doing the same work with its best calls: for a 1 KiB message, the
// message keys' HKDF-Expand (EVP_KDF "HKDF", SHA-512, expand only, its
// context fetched once) and one AES-128-GCM call under the new key; for
// 64 MiB, EVP AES-128-GCM over the same 16 KiB chunks, the key set once and
// a nonce per chunk. quarn's figures include all a seal does: the salt from
// getrandom, the derivation, the commitment, every chunk. Throughput counts
// payload bytes on both sides.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstring>

#include "bench_common.h"
#include "compressor.h"

namespace quarn::bench {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t kChunk = QUARN_AUTHENTICATED_CHUNK;
constexpr size_t kTag = QUARN_AUTHENTICATED_TAG;

const Bytes& inputKey() {
  static const Bytes key = randomBytes(16, 33);
  return key;
}

quarn_key* keyObject() {
  static quarn_key* const key = [] {
    quarn_key* k = nullptr;
    quarn_key_new(inputKey().data(), inputKey().size(), &k);
    return k;
  }();
  return key;
}

const Bytes kContext = {'b', 'e', 'n', 'c', 'h'};

void benchQuarnSeal(benchmark::State& state, size_t n) {
  const Bytes payload = randomBytes(n, 1);
  Bytes message(quarn_authenticated_sealed_size(n));
  for (auto _ : state) {
    uint64_t written = 0;
    if (quarn_seal_authenticated(keyObject(), kContext.data(), kContext.size(),
                                 payload.data(), n, message.data(),
                                 message.size(), &written) != QUARN_OK) {
      state.SkipWithError("quarn_seal_authenticated failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

void benchQuarnOpen(benchmark::State& state, size_t n) {
  const Bytes payload = randomBytes(n, 1);
  Bytes message(quarn_authenticated_sealed_size(n));
  uint64_t written = 0;
  quarn_seal_authenticated(keyObject(), kContext.data(), kContext.size(),
                           payload.data(), n, message.data(), message.size(),
                           &written);
  Bytes out(n);
  for (auto _ : state) {
    if (quarn_open_authenticated(keyObject(), kContext.data(), kContext.size(),
                                 message.data(), message.size(), out.data(),
                                 out.size(), &written) != QUARN_OK) {
      state.SkipWithError("quarn_open_authenticated failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, n);
}

// OpenSSL's HKDF-Expand with SHA-512, its context made once.
class OpensslExpand {
 public:
  OpensslExpand() {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    context_ = EVP_KDF_CTX_new(kdf);
    EVP_KDF_free(kdf);
  }
  ~OpensslExpand() { EVP_KDF_CTX_free(context_); }
  bool derive(const Bytes& info, unsigned char* out, size_t n) {
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    char digest[] = "SHA512";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(inputKey().data()),
            inputKey().size()),
        OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_INFO, const_cast<unsigned char*>(info.data()),
            info.size()),
        OSSL_PARAM_construct_end()};
    return EVP_KDF_derive(context_, out, n, params) == 1;
  }

 private:
  EVP_KDF_CTX* context_;
};

// One GCM message of each chunk of the n bytes under `key`, the nonce's
// last bytes the chunk's index; with `encrypt` false, the tags are checked.
bool opensslGcm(EVP_CIPHER_CTX* c, bool encrypt, const unsigned char* key,
                const unsigned char* in, size_t n, unsigned char* out,
                unsigned char* tags) {
  unsigned char nonce[12] = {};
  if (EVP_CipherInit_ex(c, EVP_aes_128_gcm(), nullptr, key, nullptr, encrypt) !=
      1)
    return false;
  // Every full chunk, then the final, shorter one (perhaps empty).
  for (size_t chunk = 0;; ++chunk) {
    const size_t at = chunk * kChunk;
    const int len = static_cast<int>(n - at < kChunk ? n - at : kChunk);
    nonce[11] = static_cast<unsigned char>(chunk);
    nonce[10] = static_cast<unsigned char>(chunk >> 8);
    int written = 0;
    unsigned char* tag = tags + chunk * kTag;
    if (EVP_CipherInit_ex(c, nullptr, nullptr, nullptr, nonce, encrypt) != 1 ||
        (!encrypt &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, kTag, tag) != 1) ||
        EVP_CipherUpdate(c, out + at, &written, in + at, len) != 1 ||
        EVP_CipherFinal_ex(c, out + at + written, &written) != 1 ||
        (encrypt &&
         EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, kTag, tag) != 1))
      return false;
    if (static_cast<size_t>(len) < kChunk) break;
  }
  return true;
}

void benchOpenssl(benchmark::State& state, size_t n, bool encrypt) {
  const Bytes payload = randomBytes(n, 1);
  Bytes sealed(n), tags((n / kChunk + 1) * kTag), back(n);
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  OpensslExpand expand;
  Bytes info(47 + 1 + 24 + kContext.size(), 7);
  unsigned char derived[60];
  expand.derive(info, derived, sizeof derived);
  opensslGcm(c, true, derived, payload.data(), n, sealed.data(), tags.data());
  for (auto _ : state) {
    const bool ok = expand.derive(info, derived, sizeof derived) &&
                    (encrypt ? opensslGcm(c, true, derived, payload.data(), n,
                                          sealed.data(), tags.data())
                             : opensslGcm(c, false, derived, sealed.data(), n,
                                          back.data(), tags.data()));
    if (!ok) {
      state.SkipWithError("OpenSSL GCM failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  EVP_CIPHER_CTX_free(c);
  countBytes(state, n);
}

}  // namespace

void registerAuthenticatedBenchmarks() {
  const Size sizes[] = {{"1KiB", KiB}, {"64MiB", 64 * MiB}};
  for (const Size& size : sizes) {
    const size_t n = size.bytes;
    benchmark::RegisterBenchmark(
        benchName("authenticated-seal", size, "quarn").c_str(),
        [n](benchmark::State& s) { benchQuarnSeal(s, n); });
    benchmark::RegisterBenchmark(
        benchName("authenticated-seal", size, "openssl").c_str(),
        [n](benchmark::State& s) { benchOpenssl(s, n, true); });
    benchmark::RegisterBenchmark(
        benchName("authenticated-open", size, "quarn").c_str(),
        [n](benchmark::State& s) { benchQuarnOpen(s, n); });
    benchmark::RegisterBenchmark(
        benchName("authenticated-open", size, "openssl").c_str(),
        [n](benchmark::State& s) { benchOpenssl(s, n, false); });
  }
}

}  // namespace quarn::bench
