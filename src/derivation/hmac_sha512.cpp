// SPDX-License-Identifier: BSD-2-Clause
#include "derivation/hmac_sha512.h"

#include <cstring>

#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

constexpr unsigned char kInnerPad = 0x36;
constexpr unsigned char kOuterPad = 0x5c;

// Starts `hash` with the block-sized key XOR the pad byte.
void startPadded(Sha512& hash, const unsigned char* blockKey,
                 unsigned char pad) {
  SecretArray<unsigned char, kSha512BlockBytes> padded;
  for (size_t i = 0; i < kSha512BlockBytes; ++i) padded[i] = blockKey[i] ^ pad;
  hash.add(padded.data(), padded.size());
}

}  // namespace

HmacSha512Key::HmacSha512Key(const unsigned char* key, size_t keyBytes) {
  // K0: the key, or its digest when it is longer than a block, then zeros.
  SecretArray<unsigned char, kSha512BlockBytes> blockKey;
  std::memset(blockKey.data(), 0, blockKey.size());
  if (keyBytes > kSha512BlockBytes)
    sha512(key, keyBytes, blockKey.data());
  else if (keyBytes > 0)
    std::memcpy(blockKey.data(), key, keyBytes);
  startPadded(inner_, blockKey.data(), kInnerPad);
  startPadded(outer_, blockKey.data(), kOuterPad);
}

void HmacSha512::finish(unsigned char mac[kHmacSha512Bytes]) {
  SecretArray<unsigned char, kSha512DigestBytes> innerDigest;
  inner_.finish(innerDigest.data());
  outer_.add(innerDigest.data(), innerDigest.size());
  outer_.finish(mac);
}

void hmacSha512(const unsigned char* key, size_t keyBytes,
                const unsigned char* data, size_t n,
                unsigned char mac[kHmacSha512Bytes]) {
  HmacSha512 hmac(HmacSha512Key(key, keyBytes));
  hmac.add(data, n);
  hmac.finish(mac);
}

}  // namespace quarn::detail
