// SPDX-License-Identifier: BSD-2-Clause
// AES array and vector forms against OpenSSL's EVP interface.
//
// Each case runs what a caller pays for one call. The library: the public
// array form, with its key expansion and its new[] result, which the loop
// releases with delete[]; the public vector form, passed copies of the
// caller's input, key and iv vectors (its by-value parameters), its result
// released at the end of the iteration; and, for the bound of that vector
// form, the caller's copy of the input alone. The kernel sets (portable,
// bitsliced, and AES-NI and both VAES widths where the CPU has them): the
// array form's frame on that set through the internal kernel seam,
// whichever set the library chose. OpenSSL: a new context with the key set
// up on every call (padding off) on a cipher fetched once, into a buffer
// allocated once.
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "aes.h"
#include "bench_common.h"
#include "classes/aes_internal.h"
#include "dispatch/kernel_selection.h"
#include "kernels/aes/aes_kernels.h"
#include "platform/secret_memory.h"

namespace quarn::bench {
namespace {

using detail::AesBlockKernel;
using detail::AesKernels;

using Bytes = std::vector<unsigned char>;
using PublicCall = unsigned char* (*)(AES& a, const unsigned char* in,
                                      unsigned int len,
                                      const unsigned char* key,
                                      const unsigned char* iv);
// The vector form, passed `in` as given and copies of the key and iv.
using VectorCall = Bytes (*)(AES& a, Bytes in, const Bytes& key,
                             const Bytes& iv);

struct AesMode {
  const char* name;
  PublicCall call;
  VectorCall vectorCall;
  AESInternal::Mode kernel;
  bool encrypt;
  const char* evpMode;  // OpenSSL's name of the mode, "CFB" being CFB128
};

const AesMode kModes[] = {
    {"ECB-enc",
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char*) { return a.EncryptECB(in, len, key); },
     [](AES& a, Bytes in, const Bytes& key, const Bytes&) {
       return a.EncryptECB(std::move(in), key);
     },
     &AesKernels::ecbEncrypt, true, "ECB"},
    {"ECB-dec",
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char*) { return a.DecryptECB(in, len, key); },
     [](AES& a, Bytes in, const Bytes& key, const Bytes&) {
       return a.DecryptECB(std::move(in), key);
     },
     &AesKernels::ecbDecrypt, false, "ECB"},
    {"CBC-enc",
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.EncryptCBC(in, len, key, iv); },
     [](AES& a, Bytes in, const Bytes& key, const Bytes& iv) {
       return a.EncryptCBC(std::move(in), key, iv);
     },
     &AesKernels::cbcEncrypt, true, "CBC"},
    {"CBC-dec",
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.DecryptCBC(in, len, key, iv); },
     [](AES& a, Bytes in, const Bytes& key, const Bytes& iv) {
       return a.DecryptCBC(std::move(in), key, iv);
     },
     &AesKernels::cbcDecrypt, false, "CBC"},
    {"CFB-enc",
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.EncryptCFB(in, len, key, iv); },
     [](AES& a, Bytes in, const Bytes& key, const Bytes& iv) {
       return a.EncryptCFB(std::move(in), key, iv);
     },
     &AesKernels::cfbEncrypt, true, "CFB"},
    {"CFB-dec",
     [](AES& a, const unsigned char* in, unsigned int len,
        const unsigned char* key,
        const unsigned char* iv) { return a.DecryptCFB(in, len, key, iv); },
     [](AES& a, Bytes in, const Bytes& key, const Bytes& iv) {
       return a.DecryptCFB(std::move(in), key, iv);
     },
     &AesKernels::cfbDecrypt, false, "CFB"},
};

struct KeyLength {
  const char* name;
  AESKeyLength id;
};

const KeyLength kKeyLengths[] = {{"AES-128", AESKeyLength::AES_128},
                                 {"AES-192", AESKeyLength::AES_192},
                                 {"AES-256", AESKeyLength::AES_256}};

const Size kSizes[] = {
    {"16B", 16}, {"1KiB", KiB}, {"64KiB", 64 * KiB}, {"1MiB", MiB}};

struct AesCase {
  const AesMode* mode;
  const KeyLength* keyLength;
  size_t bytes;

  std::string name() const {
    return std::string(keyLength->name) + "-" + mode->name;
  }
  // "AES-128-ECB" and so on.
  std::string evpName() const {
    return std::string(keyLength->name) + "-" + mode->evpMode;
  }
};

struct AesInputs {
  explicit AesInputs(size_t n)
      : in(randomBytes(n, 1)),
        key(randomBytes(32, 2)),
        iv(randomBytes(16, 3)) {}
  std::vector<unsigned char> in, key, iv;
};

// What the array form does, on a chosen kernel set: allocate the result,
// expand the key for this call, seed the chain and run the block kernel.
unsigned char* runOnKernels(const AesKernels& kernels, const AesCase& c,
                            const AesInputs& x) {
  AES a(c.keyLength->id);
  std::unique_ptr<unsigned char[]> out(new unsigned char[c.bytes]);
  detail::SecretBuffer roundKeys(AESInternal::roundKeyBytes(a));
  kernels.expandKey(x.key.data(), AESInternal::keyWords(a), roundKeys.data());
  unsigned char chain[16];
  std::memcpy(chain, x.iv.data(), sizeof chain);
  (kernels.*c.mode->kernel)(roundKeys.data(), AESInternal::rounds(a), chain,
                            x.in.data(), out.get(), c.bytes / 16);
  return out.release();
}

// The cipher is fetched from OpenSSL's provider once, outside the timed
// loop, as a careful caller does once per process: it halves the cost of a
// short OpenSSL call, so the comparison is the harder one for quarn.
using FetchedCipher = std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)>;

FetchedCipher fetchCipher(const AesCase& c) {
  return FetchedCipher(EVP_CIPHER_fetch(nullptr, c.evpName().c_str(), nullptr),
                       EVP_CIPHER_free);
}

// One OpenSSL call with its own context and key set-up, as a caller who
// holds no context between calls writes it.
bool opensslOneShot(const EVP_CIPHER* cipher, const AesCase& c,
                    const AesInputs& x, unsigned char* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  int tail = 0;
  const bool ok =
      cipher && ctx &&
      EVP_CipherInit_ex(ctx, cipher, nullptr, x.key.data(), x.iv.data(),
                        c.mode->encrypt ? 1 : 0) == 1 &&
      EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
      EVP_CipherUpdate(ctx, out, &n, x.in.data(), static_cast<int>(c.bytes)) ==
          1 &&
      EVP_CipherFinal_ex(ctx, out + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok && static_cast<size_t>(n + tail) == c.bytes;
}

void benchPublic(benchmark::State& state, AesCase c) {
  const AesInputs x(c.bytes);
  AES a(c.keyLength->id);
  const auto len = static_cast<unsigned int>(c.bytes);
  for (auto _ : state) {
    unsigned char* out =
        c.mode->call(a, x.in.data(), len, x.key.data(), x.iv.data());
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
  countBytes(state, c.bytes);
}

// The caller keeps its input and so passes a copy, made in the timed call.
void benchVector(benchmark::State& state, AesCase c) {
  const AesInputs x(c.bytes);
  AES a(c.keyLength->id);
  for (auto _ : state) {
    Bytes out = c.mode->vectorCall(a, x.in, x.key, x.iv);
    benchmark::DoNotOptimize(out.data());
  }
  countBytes(state, c.bytes);
}

// The caller is done with its input and moves it in: the copy that stands
// for that input is made while the clock is stopped.
void benchVectorMoved(benchmark::State& state, AesCase c) {
  const AesInputs x(c.bytes);
  AES a(c.keyLength->id);
  for (auto _ : state) {
    state.PauseTiming();
    Bytes in = x.in;
    state.ResumeTiming();
    Bytes out = c.mode->vectorCall(a, std::move(in), x.key, x.iv);
    benchmark::DoNotOptimize(out.data());
  }
  countBytes(state, c.bytes);
}

// The copy of the input that a caller who keeps it makes for the vector
// form: with the array form's time, the least that call can cost.
void benchInputCopy(benchmark::State& state, AesCase c) {
  const AesInputs x(c.bytes);
  for (auto _ : state) {
    Bytes in = x.in;
    benchmark::DoNotOptimize(in.data());
  }
  countBytes(state, c.bytes);
}

void benchKernels(benchmark::State& state, AesCase c,
                  const AesKernels* kernels) {
  const AesInputs x(c.bytes);
  for (auto _ : state) {
    unsigned char* out = runOnKernels(*kernels, c, x);
    benchmark::DoNotOptimize(out);
    delete[] out;
  }
  countBytes(state, c.bytes);
}

void benchOpenssl(benchmark::State& state, AesCase c) {
  const AesInputs x(c.bytes);
  const FetchedCipher cipher = fetchCipher(c);
  std::vector<unsigned char> out(c.bytes);
  for (auto _ : state) {
    if (!opensslOneShot(cipher.get(), c, x, out.data())) {
      state.SkipWithError("OpenSSL call failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, c.bytes);
}

// --- decryption modes against ECB decryption -------------------------------
//
// CBC and CFB decryption have independent blocks as ECB decryption has, so
// each set should decrypt them at its ECB speed. These rows time the block
// kernel alone (the key expanded and the buffers allocated before timing) on
// each x86 set the CPU runs, and OpenSSL with one context keyed before
// timing and its iv set again on every call, into a separate buffer and in
// place. Named "AES-128-dec/1MiB/aesni-CBC", "AES-128-dec-in-place/...".

struct DecryptMode {
  const char* name;  // also OpenSSL's name of the mode, "CFB" being CFB128
  AESInternal::Mode kernel;
};

const DecryptMode kDecryptModes[] = {{"ECB", &AesKernels::ecbDecrypt},
                                     {"CBC", &AesKernels::cbcDecrypt},
                                     {"CFB", &AesKernels::cfbDecrypt}};

const Size kDecryptSizes[] = {{"64KiB", 64 * KiB}, {"1MiB", MiB}};

struct DecryptCase {
  const KeyLength* keyLength;
  bool inPlace;
  size_t bytes;

  std::string name() const {
    return std::string(keyLength->name) + (inPlace ? "-dec-in-place" : "-dec");
  }
};

// The input, and where a call writes: a buffer of its own, or the input.
struct DecryptBuffers {
  explicit DecryptBuffers(const DecryptCase& c)
      : inputs(c.bytes), out(c.inPlace ? 0 : c.bytes) {}
  unsigned char* target() {
    return out.empty() ? inputs.in.data() : out.data();
  }

  AesInputs inputs;
  Bytes out;
};

void benchDecryptKernel(benchmark::State& state, DecryptCase c,
                        const DecryptMode* mode, const AesKernels* kernels) {
  DecryptBuffers b(c);
  AES a(c.keyLength->id);
  detail::SecretBuffer roundKeys(AESInternal::roundKeyBytes(a));
  kernels->expandKey(b.inputs.key.data(), AESInternal::keyWords(a),
                     roundKeys.data());
  const AesBlockKernel kernel = kernels->*mode->kernel;
  for (auto _ : state) {
    unsigned char chain[16];
    std::memcpy(chain, b.inputs.iv.data(), sizeof chain);
    kernel(roundKeys.data(), AESInternal::rounds(a), chain, b.inputs.in.data(),
           b.target(), c.bytes / 16);
    benchmark::ClobberMemory();
  }
  countBytes(state, c.bytes);
}

using CipherContext =
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

void benchDecryptOpenssl(benchmark::State& state, DecryptCase c,
                         const DecryptMode* mode) {
  DecryptBuffers b(c);
  const std::string evpName = std::string(c.keyLength->name) + "-" + mode->name;
  const FetchedCipher cipher(
      EVP_CIPHER_fetch(nullptr, evpName.c_str(), nullptr), EVP_CIPHER_free);
  const CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!cipher || !ctx ||
      EVP_DecryptInit_ex(ctx.get(), cipher.get(), nullptr, b.inputs.key.data(),
                         b.inputs.iv.data()) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
    state.SkipWithError("OpenSSL set-up failed");
    return;
  }
  const int len = static_cast<int>(c.bytes);
  for (auto _ : state) {
    int n = 0;
    if (EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr,
                           b.inputs.iv.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), b.target(), &n, b.inputs.in.data(), len) !=
            1 ||
        n != len) {
      state.SkipWithError("OpenSSL call failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  countBytes(state, c.bytes);
}

// The x86 sets this CPU runs and QUARN_CPU_DISABLE leaves on, so that a run
// that emulates a CPU without VAES shows the AES-NI set alone.
std::vector<const AesKernels*> x86KernelSets() {
  const detail::DisabledWords off =
      detail::parseDisabledWords(std::getenv("QUARN_CPU_DISABLE"));
  std::vector<const AesKernels*> sets;
  for (const detail::AesCandidate& candidate : detail::aesCandidates()) {
    const AesKernels* kernels = candidate.kernels();
    const bool x86 = kernels && (kernels == detail::aesniKernels() ||
                                 kernels == detail::vaesKernels() ||
                                 kernels == detail::vaes512Kernels());
    if (x86 && !detail::switchedOff(candidate, off)) sets.push_back(kernels);
  }
  return sets;
}

// Each set's three modes back to back, so that the figures of one ratio are
// taken close together.
void registerDecryptBenchmarks() {
  for (const KeyLength& keyLength : kKeyLengths)
    for (bool inPlace : {false, true})
      for (const Size& size : kDecryptSizes) {
        const DecryptCase c{&keyLength, inPlace, size.bytes};
        for (const AesKernels* kernels : x86KernelSets())
          for (const DecryptMode& mode : kDecryptModes)
            benchmark::RegisterBenchmark(
                benchName(
                    c.name(), size,
                    (std::string(kernels->name) + "-" + mode.name).c_str())
                    .c_str(),
                benchDecryptKernel, c, &mode, kernels);
        for (const DecryptMode& mode : kDecryptModes)
          benchmark::RegisterBenchmark(
              benchName(c.name(), size,
                        (std::string("openssl-") + mode.name).c_str())
                  .c_str(),
              benchDecryptOpenssl, c, &mode);
      }
}

template <typename F>
void forEachCase(F f) {
  for (const AesMode& mode : kModes)
    for (const KeyLength& keyLength : kKeyLengths)
      for (const Size& size : kSizes)
        f(AesCase{&mode, &keyLength, size.bytes}, size);
}

// The kernel sets measured on their own, each named for itself: those of
// them this CPU runs, whatever QUARN_CPU_DISABLE leaves to the library (so
// that the two VAES widths are set side by side in one run).
std::vector<const AesKernels*> kernelSets() {
  std::vector<const AesKernels*> sets = {&detail::portableAesKernels(),
                                         &detail::bitslicedAesKernels()};
  for (const AesKernels* x86 : {detail::aesniKernels(), detail::vaesKernels(),
                                detail::vaes512Kernels()})
    if (x86) sets.push_back(x86);
  return sets;
}

}  // namespace

void registerAesBenchmarks() {
  forEachCase([](const AesCase& c, const Size& size) {
    benchmark::RegisterBenchmark(benchName(c.name(), size, "quarn").c_str(),
                                 benchPublic, c);
    benchmark::RegisterBenchmark(benchName(c.name(), size, "vector").c_str(),
                                 benchVector, c);
    if (c.bytes >= MiB) {
      benchmark::RegisterBenchmark(
          benchName(c.name(), size, "vector-moved").c_str(), benchVectorMoved,
          c);
      benchmark::RegisterBenchmark(
          benchName(c.name(), size, "input-copy").c_str(), benchInputCopy, c);
    }
    for (const AesKernels* kernels : kernelSets())
      benchmark::RegisterBenchmark(
          benchName(c.name(), size, kernels->name).c_str(), benchKernels, c,
          kernels);
    benchmark::RegisterBenchmark(benchName(c.name(), size, "openssl").c_str(),
                                 benchOpenssl, c);
  });
  // One large case, where the array form's result is fresh memory on every
  // call, so the cost of its first touch shows. The kernel sets on their
  // own are left out: the portable one would take seconds per call.
  const Size large = {"64MiB", 64 * MiB};
  const AesCase c{&kModes[0], &kKeyLengths[0], large.bytes};
  benchmark::RegisterBenchmark(benchName(c.name(), large, "quarn").c_str(),
                               benchPublic, c);
  benchmark::RegisterBenchmark(benchName(c.name(), large, "vector").c_str(),
                               benchVector, c);
  benchmark::RegisterBenchmark(
      benchName(c.name(), large, "vector-moved").c_str(), benchVectorMoved, c);
  benchmark::RegisterBenchmark(benchName(c.name(), large, "input-copy").c_str(),
                               benchInputCopy, c);
  benchmark::RegisterBenchmark(benchName(c.name(), large, "openssl").c_str(),
                               benchOpenssl, c);
  registerDecryptBenchmarks();
}

bool aesOutputsAgree() {
  bool agree = true;
  forEachCase([&agree](const AesCase& c, const Size&) {
    if (c.bytes > KiB) return;
    const AesInputs x(c.bytes);
    AES a(c.keyLength->id);
    std::vector<unsigned char> expected(c.bytes);
    std::unique_ptr<unsigned char[]> viaPublic(
        c.mode->call(a, x.in.data(), static_cast<unsigned int>(c.bytes),
                     x.key.data(), x.iv.data()));
    const Bytes viaVector = c.mode->vectorCall(a, x.in, x.key, x.iv);
    bool same = opensslOneShot(fetchCipher(c).get(), c, x, expected.data()) &&
                std::memcmp(viaPublic.get(), expected.data(), c.bytes) == 0 &&
                viaVector == expected;
    for (const AesKernels* kernels : kernelSets()) {
      std::unique_ptr<unsigned char[]> viaKernels(runOnKernels(*kernels, c, x));
      same =
          same && std::memcmp(viaKernels.get(), expected.data(), c.bytes) == 0;
    }
    if (!same)
      std::fprintf(stderr, "%s at %zu bytes: quarn and OpenSSL differ\n",
                   c.name().c_str(), c.bytes);
    agree = agree && same;
  });
  return agree;
}

}  // namespace quarn::bench
