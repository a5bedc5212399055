// SPDX-License-Identifier: BSD-2-Clause
// The sealed container written out plainly, as the oracle that tests,
// fuzzers and the soak hold the library's seal and open against.
//
// Plaintext: the tag "v03", a 137-byte origin block (the sealer's to fill,
// never read by the opener), the payload length n as 8 bytes little-endian,
// the payload, then 0x30 fill bytes up to a multiple of 16. The container is
// that plaintext under AES-128 in ECB mode.
// Opening takes a plaintext of at least 148 bytes whose tag is "v03" and
// whose length field is at most its length less 148, and rejects all else.
#ifndef QUARN_TESTS_REFERENCE_CONTAINER_H
#define QUARN_TESTS_REFERENCE_CONTAINER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "aes_operations.h"
#include "bytes.h"
#include "compressor.h"
#include "kernel_sets.h"
#include "kernels/aes/aes_kernels.h"

namespace quarn_test {

constexpr size_t kTagBytes = 3;
constexpr size_t kOriginBytes = 137;
constexpr size_t kLengthFieldAt = kTagBytes + kOriginBytes;  // 140
constexpr size_t kPayloadAt = QUARN_CONTAINER_OVERHEAD;      // 148
constexpr unsigned char kFillByte = 0x30;
// The cipher takes lengths below 2^32, so no container is longer.
constexpr uint64_t kLargestContainer = (uint64_t{1} << 32) - 16;

inline uint64_t containerLength(uint64_t payloadBytes) {
  return (payloadBytes + kPayloadAt + kAesBlock - 1) / kAesBlock * kAesBlock;
}

// A plaintext of the given tag (3 characters) and length field, followed by
// `body`; the origin block is zeros unless given.
inline Bytes plaintextOf(const char* tag, uint64_t lengthField,
                         const Bytes& body,
                         const Bytes& origin = Bytes(kOriginBytes, 0)) {
  if (origin.size() != kOriginBytes)
    throw std::invalid_argument("plaintextOf: the origin block is 137 bytes");
  Bytes plain(kPayloadAt + body.size());
  std::copy(tag, tag + kTagBytes, plain.begin());
  std::copy(origin.begin(), origin.end(), plain.begin() + kTagBytes);
  for (size_t i = 0; i < 8; ++i)
    plain[kLengthFieldAt + i] =
        static_cast<unsigned char>(lengthField >> (8 * i));
  std::copy(body.begin(), body.end(), plain.begin() + kPayloadAt);
  return plain;
}

// The plaintext a seal of `payload` encrypts, with the given origin block.
inline Bytes sealedPlaintext(const Bytes& payload, const Bytes& origin) {
  Bytes body = payload;
  body.resize(containerLength(payload.size()) - kPayloadAt, kFillByte);
  return plaintextOf("v03", payload.size(), body, origin);
}

inline Bytes originBlockOf(const Bytes& plain) {
  return Bytes(plain.begin() + kTagBytes, plain.begin() + kLengthFieldAt);
}

inline uint64_t lengthFieldOf(const Bytes& plain) {
  uint64_t n = 0;
  for (int i = 7; i >= 0; --i) n = n << 8 | plain[kLengthFieldAt + i];
  return n;
}

// The payload that opening the plaintext gives, or nothing for a rejection.
inline std::optional<Bytes> openPlaintext(const Bytes& plain) {
  if (plain.size() < kPayloadAt) return std::nullopt;
  if (std::memcmp(plain.data(), "v03", kTagBytes) != 0) return std::nullopt;
  const uint64_t n = lengthFieldOf(plain);
  if (n > plain.size() - kPayloadAt) return std::nullopt;
  return Bytes(plain.begin() + kPayloadAt, plain.begin() + kPayloadAt + n);
}

// AES-128 ECB under `key`; `in` is whole blocks. The cipher runs on the
// portable kernels unless the caller names another set.
inline const AesKernels& portableKernels() {
  return quarn::detail::portableAesKernels();
}

inline Bytes containerCipher(const Bytes& in, const Bytes& key, bool encrypt,
                             const AesKernels& kernels) {
  if (in.size() % kAesBlock != 0 || key.size() != 16)
    throw std::invalid_argument("containerCipher: partial block or key");
  const KeyShape& shape = keyShape(AESKeyLength::AES_128);
  const Bytes schedule = expandKey(kernels, shape, key);
  unsigned char unusedChain[kAesBlock] = {};
  Bytes out(in.size());
  (encrypt ? kernels.ecbEncrypt : kernels.ecbDecrypt)(
      schedule.data(), shape.rounds, unusedChain, in.data(), out.data(),
      in.size() / kAesBlock);
  return out;
}

inline Bytes encryptPlaintext(const Bytes& plain, const Bytes& key,
                              const AesKernels& kernels = portableKernels()) {
  return containerCipher(plain, key, true, kernels);
}

inline Bytes decryptContainer(const Bytes& container, const Bytes& key,
                              const AesKernels& kernels = portableKernels()) {
  return containerCipher(container, key, false, kernels);
}

// Whether `container` is a seal of `payload` under `key`: every byte as the
// format says, whatever origin block the sealer wrote.
inline bool isSealOf(const Bytes& container, const Bytes& payload,
                     const Bytes& key,
                     const AesKernels& kernels = portableKernels()) {
  if (container.size() != containerLength(payload.size())) return false;
  const Bytes plain = decryptContainer(container, key, kernels);
  return plain == sealedPlaintext(payload, originBlockOf(plain));
}

// The payload that opening `container` under `key` gives, or nothing when it
// must be rejected: a container is whole blocks, below 2^32 bytes, and opens
// as its plaintext does.
inline std::optional<Bytes> openReference(const Bytes& container,
                                          const Bytes& key) {
  if (container.size() % kAesBlock != 0 || container.size() > kLargestContainer)
    return std::nullopt;
  return openPlaintext(decryptContainer(container, key));
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_REFERENCE_CONTAINER_H
