// SPDX-License-Identifier: BSD-2-Clause
// Runs one path of the library on keys and data that Valgrind's memcheck is
// told are undefined. memcheck then reports every branch taken on them and
// every memory address computed from them ("Conditional jump or move
// depends on uninitialised value", "Use of uninitialised value of size 8"):
// exactly the behaviour through which a path's timing could depend on its
// secrets.
//
//   secret_flow CASE       CASE: one of the names listed by secret_flow
//
// The cases are the kernel sets on their own, and the public paths built on
// them: the SHA256 class with both digest forms, the AES class's modes,
// sealing under a secret key and opening a secret payload; and the chunked
// format's derivation (HKDF-Expand), its commitment check and its seal. A
// public path pins the kernel set it runs on through QUARN_CPU_DISABLE, set
// before the library's first choice.
//
// Exits 0 when the case ran, 2 for an unknown case and 3 when this CPU (as
// Valgrind presents it) lacks the kernel set; memcheck's --error-exitcode
// tells a report apart.
#include <stdlib.h>
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "aes.h"
#include "aes_operations.h"
#include "bytes.h"
#include "classes/sha256_internal.h"
#include "cobblestone/cobblestone.h"
#include "compressor.h"
#include "derivation/hkdf_expand.h"
#include "dispatch/active_kernels.h"
#include "emulated_kernels.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"
#include "kernels/gcm/aes128_gcm.h"
#include "kernels/sha256/sha256_kernels.h"
#include "sha256.h"

namespace {

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn::detail::Sha256BlocksFn;
using quarn_test::Bytes;

constexpr int kRan = 0;
constexpr int kSetMissing = 3;
constexpr size_t kBlocks = 35;  // every loop and tail of the widest kernel

void markSecret(void* p, size_t n) { VALGRIND_MAKE_MEM_UNDEFINED(p, n); }

// Every mode, key length and direction of one set, with the key, the iv and
// the input secret.
void runAesSet(const AesKernels& set) {
  const AesBlockKernel kernels[] = {set.ecbEncrypt, set.ecbDecrypt,
                                    set.cbcEncrypt, set.cbcDecrypt,
                                    set.cfbEncrypt, set.cfbDecrypt};
  for (const quarn_test::KeyShape& shape : quarn_test::kKeyShapes) {
    unsigned char key[32];
    std::vector<unsigned char> schedule(shape.scheduleBytes());
    std::memset(key, 0x5c, sizeof key);
    markSecret(key, sizeof key);
    set.expandKey(key, shape.nk, schedule.data());
    for (AesBlockKernel kernel : kernels) {
      std::vector<unsigned char> in(16 * kBlocks, 0x33), out(in.size());
      unsigned char chain[16] = {};
      markSecret(in.data(), in.size());
      markSecret(chain, sizeof chain);
      kernel(schedule.data(), shape.rounds, chain, in.data(), out.data(),
             kBlocks);
    }
  }
}

int runAesCase(const AesKernels* set) {
  if (!set) return kSetMissing;
  runAesSet(*set);
  return kRan;
}

// AES-128-GCM on one set: a secret key's set-up (its hash subkey and
// powers), then secret plaintexts sealed through every loop of the set and
// a partial block. Opening is left out: its verdict, which the library must
// act on, is computed from the secrets by design.
int runGcmSet(const quarn::detail::GcmKernels* set) {
  if (!set) return kSetMissing;
  unsigned char key[16];
  std::memset(key, 0x3a, sizeof key);
  markSecret(key, sizeof key);
  const quarn::detail::Aes128Gcm gcm(*set, key);
  const unsigned char nonce[12] = {0xca, 0xfe, 0xba, 0xbe};
  for (size_t n : {size_t{16} * kBlocks + 5, size_t{16} * 64 + 16 * 7 + 3}) {
    Bytes plaintext(n, 0x2e), sealed(n);
    markSecret(plaintext.data(), n);
    unsigned char tag[16];
    gcm.seal(nonce, plaintext.data(), n, sealed.data(), tag);
  }
  return kRan;
}

// The portable GCM set on one AES set.
const quarn::detail::GcmKernels* portableGcmOn(const AesKernels& aes) {
  static quarn::detail::GcmKernels kernels;
  kernels = quarn::detail::portableGcmKernels(aes);
  return &kernels;
}

// A secret message of several blocks and a partial one.
Bytes secretMessage() {
  Bytes message(3 * 64 + 17, 0x61);
  markSecret(message.data(), message.size());
  return message;
}

// One compression kernel with the hasher's padding around it.
int runSha256Kernel(Sha256BlocksFn compress) {
  if (!compress) return kSetMissing;
  const Bytes message = secretMessage();
  SHA256 hasher;
  SHA256Internal::add(hasher, message.data(), message.size(), compress);
  SHA256Internal::processBuffer(hasher, compress);
  return kRan;
}

// The kernel sets the library chooses once QUARN_CPU_DISABLE holds `off`:
// false when they are not `aes` and `sha256` (nullptr: either will do), as
// on a CPU, or under a Valgrind, without them.
bool pinKernelSets(const char* off, const char* aes, const char* sha256) {
  setenv("QUARN_CPU_DISABLE", off, 1);
  const std::vector<std::string> report = quarn::detail::kernelReport();
  return (!aes || report[0] == std::string("aes: ") + aes) &&
         (!sha256 || report[1] == std::string("sha256: ") + sha256);
}

// The class on the pinned set: add, both digest forms and a one-shot call.
int runSha256Class(const char* off, const char* set) {
  if (!pinKernelSets(off, nullptr, set)) return kSetMissing;
  const Bytes message = secretMessage();
  SHA256 hasher;
  hasher.add(message.data(), message.size());
  unsigned char digest[SHA256::HashBytes];
  hasher.getHash(digest);
  const std::string hex = hasher.getHash();
  const std::string oneShot = hasher(message.data(), message.size());
  return kRan;
}

// The control for the text form: hex through a table of digits, as
// getHash() once built it, indexes that table by the digest.
int runHexThroughATable() {
  const Bytes message = secretMessage();
  SHA256 hasher;
  hasher.add(message.data(), message.size());
  unsigned char digest[SHA256::HashBytes];
  hasher.getHash(digest);
  const std::string hex = quarn_test::toHex(digest, sizeof digest);
  return kRan;
}

// Every mode operation of the class in both forms and every key length,
// with the key, the iv and the input secret.
int runAesClass(const char* off, const char* set) {
  if (!pinKernelSets(off, set, nullptr)) return kSetMissing;
  for (const quarn_test::KeyShape& shape : quarn_test::kKeyShapes) {
    AES aes(shape.length);
    for (const quarn_test::ModeOperation& op : quarn_test::kModeOperations) {
      Bytes key(shape.keyBytes(), 0x2b), iv(16, 0x07), in(16 * kBlocks, 0x5a);
      markSecret(key.data(), key.size());
      markSecret(iv.data(), iv.size());
      markSecret(in.data(), in.size());
      delete[] op.arrayForm(aes, in.data(),
                            static_cast<unsigned int>(in.size()), key.data(),
                            iv.data());
      const Bytes out = quarn_test::runVectorForm(aes, op, in, key, iv);
    }
  }
  return kRan;
}

// Payloads on both sides of the size up to which a container is sealed and
// opened with one cipher call.
constexpr size_t kSmallPayload = 1000;
constexpr size_t kLargePayload = 10000;

// A secret library key, then secret payloads sealed through every seal:
// into a separate buffer, in place, and into a vector.
int runSealUnderSecretKey(const char* off, const char* set) {
  if (!pinKernelSets(off, set, nullptr)) return kSetMissing;
  unsigned char key[16];
  std::memset(key, 0x4d, sizeof key);
  markSecret(key, sizeof key);
  if (c_set_library_key(key, sizeof key) != QUARN_OK) return 1;
  for (size_t n : {kSmallPayload, kLargePayload}) {
    Bytes payload(n, 0x70);
    markSecret(payload.data(), n);
    Bytes sealed(quarn_sealed_size(n));
    uint64_t len = 0;
    if (quarn_seal(payload.data(), n, sealed.data(), sealed.size(), &len) !=
        QUARN_OK)
      return 1;
    Bytes inPlace(sealed.size());
    std::memcpy(inPlace.data(), payload.data(), n);
    if (c_compress_image(inPlace.data(), n, inPlace.data(), len) != QUARN_OK)
      return 1;
    Bytes container;
    if (compress_image(payload.data(), n, container) != QUARN_OK) return 1;
  }
  return kRan;
}

// A container under a public key whose payload is secret: its ciphertext is
// marked from byte 160 on, the first block after the head. The head, with
// the length field the open must read, stays defined: it is decrypted in a
// call of its own, and the payload's blocks in the next.
Bytes containerWithSecretPayload(size_t n) {
  constexpr size_t secretFrom = 160;
  const Bytes payload(n, 0x70);
  Bytes sealed(quarn_sealed_size(n));
  uint64_t len = 0;
  quarn_seal(payload.data(), n, sealed.data(), sealed.size(), &len);
  markSecret(sealed.data() + secretFrom, sealed.size() - secretFrom);
  return sealed;
}

// Opens secret payloads through every open: into a separate buffer (of the
// payload's size, and with room for the whole block it ends in), in place,
// and into a vector.
int runOpenSecretPayload(const char* off, const char* set) {
  if (!pinKernelSets(off, set, nullptr)) return kSetMissing;
  const unsigned char key[16] = {0x0f, 0x1e, 0x2d, 0x3c};
  if (c_set_library_key(key, sizeof key) != QUARN_OK) return 1;
  for (const size_t n : {kSmallPayload, kLargePayload}) {
    const Bytes sealed = containerWithSecretPayload(n);
    uint64_t len = 0;
    for (const uint64_t room :
         {uint64_t{n}, quarn_opened_capacity(sealed.size())}) {
      Bytes opened(room);
      if (quarn_open(sealed.data(), sealed.size(), opened.data(), room, &len) !=
          QUARN_OK)
        return 1;
    }
    Bytes inPlace = sealed;
    if (c_decompress_image(inPlace.data(), inPlace.size(), inPlace.data(),
                           len) != QUARN_OK)
      return 1;
    Bytes pixels;
    if (decompress_image(sealed, pixels) != QUARN_OK) return 1;
  }
  return kRan;
}

// HKDF-Expand over several HMAC blocks under a secret key and a secret
// info.
int runHkdfExpand() {
  unsigned char key[16], info[150], okm[200];
  std::memset(key, 0x0b, sizeof key);
  std::memset(info, 0x0c, sizeof info);
  markSecret(key, sizeof key);
  markSecret(info, sizeof info);
  quarn::detail::hkdfExpandSha512(key, sizeof key, {{info, sizeof info}}, okm,
                                  sizeof okm);
  return kRan;
}

// A message's secrets from a secret key and context, and the commitment
// check against a secret commitment: the check's answer alone may be
// branched on, so it is declared defined before it is used.
int runCommitmentCheck() {
  namespace cs = quarn::detail::cobblestone;
  unsigned char key[cs::kInputKeyBytes], salt[cs::kSaltBytes], context[20];
  std::memset(key, 0x1a, sizeof key);
  std::memset(salt, 0x2b, sizeof salt);
  std::memset(context, 0x3c, sizeof context);
  markSecret(key, sizeof key);
  markSecret(context, sizeof context);
  const cs::MessageSecrets secrets(key, salt, context, sizeof context);
  unsigned char given[cs::kCommitmentBytes];
  std::memset(given, 0x4d, sizeof given);
  markSecret(given, sizeof given);
  bool matches = secrets.commitmentMatches(given);
  VALGRIND_MAKE_MEM_DEFINED(&matches, sizeof matches);
  return matches ? 1 : kRan;
}

// A secret payload under a secret key sealed in one call and in pieces,
// chunks on both sides of the one the sealer holds.
int runChunkedSeal(const char* off, const char* set) {
  namespace cs = quarn::detail::cobblestone;
  if (!pinKernelSets(off, set, nullptr)) return kSetMissing;
  const auto& gcm = quarn::detail::activeGcmKernels();
  unsigned char key[cs::kInputKeyBytes], salt[cs::kSaltBytes];
  std::memset(key, 0x5e, sizeof key);
  std::memset(salt, 0x6f, sizeof salt);
  markSecret(key, sizeof key);
  Bytes payload(cs::kChunkBytes + 1000, 0x70);
  markSecret(payload.data(), payload.size());
  Bytes sealed(cs::sealedBytes(payload.size()));
  if (cs::sealMessageWithSalt(gcm, key, salt, nullptr, 0, payload.data(),
                              payload.size(), sealed.data()) != cs::Result::kOk)
    return 1;
  cs::Sealer sealer(gcm, key, salt, nullptr, 0);
  uint64_t written = 0;
  if (sealer.update(payload.data(), 100, sealed.data(), written) !=
          cs::Result::kOk ||
      sealer.update(payload.data() + 100, payload.size() - 100,
                    sealed.data() + written, written) != cs::Result::kOk)
    return 1;
  sealer.finish(sealed.data(), written);
  return kRan;
}

// QUARN_CPU_DISABLE values that leave the library on one AES set.
constexpr const char* kOnAesni = "vaes";
constexpr const char* kOnBitsliced = "vaes,aesni";

struct Case {
  const char* name;
  int (*run)();
};

const Case kCases[] = {
    {"aes-portable",
     [] { return runAesCase(&quarn::detail::portableAesKernels()); }},
    {"aes-aesni", [] { return runAesCase(quarn::detail::aesniKernels()); }},
    {"aes-bitsliced",
     [] { return runAesCase(&quarn::detail::bitslicedAesKernels()); }},
    {"aes-vaes512", [] { return runAesCase(quarn::detail::vaes512Kernels()); }},
    // The 512-bit set's loops, masks and tails on any CPU with AES-NI and
    // AVX2, where Valgrind runs no AVX-512.
    {"aes-vaes512-emulated",
     [] { return runAesCase(quarn::detail::emulatedVaes512Kernels()); }},
    {"gcm-portable-bitsliced",
     [] {
       return runGcmSet(portableGcmOn(quarn::detail::bitslicedAesKernels()));
     }},
    {"gcm-portable-on-table-aes",
     [] {
       return runGcmSet(portableGcmOn(quarn::detail::portableAesKernels()));
     }},
    {"gcm-aesni", [] { return runGcmSet(quarn::detail::aesniGcmKernels()); }},
    {"sha256-portable",
     [] { return runSha256Kernel(&quarn::detail::portableSha256Blocks); }},
    {"sha256-avx2",
     [] { return runSha256Kernel(quarn::detail::sha256Avx2Blocks()); }},
    {"sha256-class-avx2",
     [] { return runSha256Class("shani,avx512", "avx2"); }},
    {"sha256-class-portable",
     [] { return runSha256Class("shani,avx2", "portable"); }},
    {"sha256-hex-table", runHexThroughATable},
    {"aes-class-aesni", [] { return runAesClass(kOnAesni, "aesni"); }},
    {"aes-class-bitsliced",
     [] { return runAesClass(kOnBitsliced, "bitsliced"); }},
    {"seal-aesni", [] { return runSealUnderSecretKey(kOnAesni, "aesni"); }},
    {"seal-bitsliced",
     [] { return runSealUnderSecretKey(kOnBitsliced, "bitsliced"); }},
    {"open-aesni", [] { return runOpenSecretPayload(kOnAesni, "aesni"); }},
    {"open-bitsliced",
     [] { return runOpenSecretPayload(kOnBitsliced, "bitsliced"); }},
    {"hkdf-sha512", runHkdfExpand},
    {"chunked-commitment", runCommitmentCheck},
    {"chunked-seal-aesni", [] { return runChunkedSeal(kOnAesni, "aesni"); }},
    {"chunked-seal-bitsliced",
     [] { return runChunkedSeal(kOnBitsliced, "bitsliced"); }},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases)
    if (argc == 2 && std::strcmp(argv[1], c.name) == 0) return c.run();
  std::fprintf(stderr, "usage: secret_flow CASE\ncases:");
  for (const Case& c : kCases) std::fprintf(stderr, " %s", c.name);
  std::fprintf(stderr, "\n");
  return 2;
}
