// SPDX-License-Identifier: BSD-2-Clause
// A program whose own static constructor uses quarn before quarn's static
// objects are constructed: linked with the static library, this file's
// initializer runs first. Before any key is set a seal must fail cleanly;
// then it sets a key, seals and opens, with separate and with shared
// buffers. main() checks, once everything is constructed, that the key set
// that early is still in place, aes_key included, and that the early
// containers are the ones a seal gives now.
//
// Built with AddressSanitizer and run with its initialization-order check,
// so that any early call that overflows a buffer, or reads an object that
// is not constructed yet, fails the run.
#include <cstdio>
#include <cstring>
#include <vector>

#include "aes.h"
#include "compressor.h"

namespace {

using Bytes = std::vector<unsigned char>;

const unsigned char kKey[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
// One container sealed in one piece, one in several.
const size_t kPayloadSizes[] = {1000, 70000};

uint64_t containerLength(uint64_t n) { return (n + 148 + 15) / 16 * 16; }

Bytes payloadOf(size_t n) {
  Bytes p(n);
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7 + 3);
  return p;
}

// Whether the n bytes at p are all zero, read past AddressSanitizer's
// checks: `aes_key` is read here before its constructor ran on purpose, to
// tell that it has not.
__attribute__((no_sanitize("address"))) bool allZero(const void* p, size_t n) {
  const auto* bytes = static_cast<const volatile unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (bytes[i]) return false;
  return true;
}

struct EarlyRun {
  bool quarnUnconstructed = false;
  int sealWithoutKey = 1;
  int setKey = 1;
  bool roundTrips = false;
  Bytes aesCiphertext;
  Bytes containers[2];
  Bytes inPlaceContainers[2];
};

EarlyRun earlyRun;

// Seals and opens the payload with separate buffers and with one shared
// buffer; true when both give the payload back.
bool roundTrip(size_t n, Bytes& container, Bytes& inPlace) {
  const Bytes payload = payloadOf(n);
  container.assign(containerLength(n), 0);
  uint64_t len = 0;
  if (c_compress_image(const_cast<Byte*>(payload.data()), n, container.data(),
                       len) != QUARN_OK)
    return false;
  Bytes opened(container.size() - 148);
  if (c_decompress_image(container.data(), len, opened.data(), len) !=
          QUARN_OK ||
      len != n || std::memcmp(opened.data(), payload.data(), n) != 0)
    return false;

  inPlace = payload;
  inPlace.resize(container.size());
  if (c_compress_image(inPlace.data(), n, inPlace.data(), len) != QUARN_OK)
    return false;
  Bytes reopened = inPlace;
  return c_decompress_image(reopened.data(), len, reopened.data(), len) ==
             QUARN_OK &&
         len == n && std::memcmp(reopened.data(), payload.data(), n) == 0;
}

// The exported AES-128 object, used as a caller may use it.
Bytes encryptWithGlobalAes() {
  const Bytes block = payloadOf(32);
  unsigned char* out = aes.EncryptECB(block.data(), 32, kKey);
  Bytes ciphertext(out, out + 32);
  delete[] out;
  return ciphertext;
}

struct EarlyCaller {
  EarlyCaller() {
    earlyRun.quarnUnconstructed = allZero(&aes_key, sizeof aes_key);
    earlyRun.aesCiphertext = encryptWithGlobalAes();
    Byte payload[4] = {1, 2, 3, 4};
    Byte out[160];
    uint64_t len = 0;
    earlyRun.sealWithoutKey = c_compress_image(payload, 4, out, len);
    earlyRun.setKey = c_set_library_key(kKey, sizeof kKey);
    earlyRun.roundTrips = true;
    for (int i = 0; i < 2; ++i)
      earlyRun.roundTrips &= roundTrip(kPayloadSizes[i], earlyRun.containers[i],
                                       earlyRun.inPlaceContainers[i]);
  }
};

const EarlyCaller earlyCaller;

int failures = 0;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  check(earlyRun.quarnUnconstructed,
        "the early constructor ran before quarn's own (the test proves "
        "nothing otherwise)");
  check(earlyRun.sealWithoutKey == QUARN_NO_KEY,
        "a seal before any key is set gives QUARN_NO_KEY");
  check(earlyRun.setKey == QUARN_OK, "setting the key early");
  check(earlyRun.roundTrips, "early seals and opens give the payload back");
  check(earlyRun.aesCiphertext == encryptWithGlobalAes(),
        "the global aes encrypts early as it does later");
  check(aes_key == Bytes(kKey, kKey + sizeof kKey),
        "aes_key holds the key set early");
  for (int i = 0; i < 2; ++i) {
    Bytes container, inPlace;
    check(roundTrip(kPayloadSizes[i], container, inPlace),
          "seals and opens in main give the payload back");
    check(container == earlyRun.containers[i] &&
              inPlace == earlyRun.inPlaceContainers[i],
          "the early containers are those sealed under the same key now");
  }
  if (failures == 0) std::puts("early calls: all checks passed");
  return failures == 0 ? 0 : 1;
}
