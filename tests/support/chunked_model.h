// SPDX-License-Identifier: BSD-2-Clause
// The chunked authenticated format (Cobblestone-128) written out plainly
// from its rules, as the model the tests hold the library's core against.
// Its sizes are its own, not the core's; its cipher is one GCM set it is
// given (the tests pick one other than the core's), its derivation the
// HKDF-Expand of derivation/ (tested on its own against an independent
// Expand and OpenSSL).
//
//   key, nonce, commitment = HKDF-Expand(key, "c2sp.org/chunked-encryption@v1+"
//                            "AEAD_AES_128_GCM" 0x00 salt context, 60)
//   sealed = salt || commitment || GCM(chunk 0) || tag || ... || GCM(final)
//   chunk i: 16,384 bytes (the final one fewer, maybe none), nonce XOR i
//
// Opening, in order: under 56 bytes, an invalid length; a commitment that
// differs, a mismatch; then the length: 56 + 16,400 k bytes is truncated,
// a final chunk of 1 to 15 bytes invalid; then the chunks in order, the
// first that fails a mismatch, unless it is a full one whose head opens as
// the final chunk at the length the message ends with: extended.
#ifndef QUARN_TESTS_CHUNKED_MODEL_H
#define QUARN_TESTS_CHUNKED_MODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bytes.h"
#include "derivation/hkdf_expand.h"
#include "kernels/gcm/aes128_gcm.h"

namespace quarn_test::chunked_model {

enum class Verdict { kOk, kMismatch, kTruncated, kExtended, kInvalidLength };

struct Opened {
  Verdict verdict;
  Bytes payload;  // empty unless kOk
};

constexpr size_t kHeader = 24 + 32;
constexpr size_t kPlainChunk = 16384;
constexpr size_t kSealedChunk = kPlainChunk + 16;

// The 60 derived bytes: key (16), base nonce (12), commitment (32).
inline Bytes derive(const Bytes& key, const Bytes& salt, const Bytes& context) {
  const std::string label =
      std::string("c2sp.org/chunked-encryption@v1+") + "AEAD_AES_128_GCM";
  Bytes info(label.begin(), label.end());
  info.push_back(0);
  info.insert(info.end(), salt.begin(), salt.end());
  info.insert(info.end(), context.begin(), context.end());
  Bytes okm(60);
  quarn::detail::hkdfExpandSha512(key.data(), key.size(),
                                  {{info.data(), info.size()}}, okm.data(),
                                  okm.size());
  return okm;
}

inline Bytes nonceOf(const Bytes& derived, uint64_t chunk) {
  Bytes nonce(derived.begin() + 16, derived.begin() + 28);
  for (int i = 0; i < 8; ++i)
    nonce[11 - i] ^= static_cast<unsigned char>(chunk >> (8 * i));
  return nonce;
}

inline Bytes seal(const quarn::detail::GcmKernels& gcmSet, const Bytes& key,
                  const Bytes& salt, const Bytes& context,
                  const Bytes& payload) {
  const Bytes derived = derive(key, salt, context);
  const quarn::detail::Aes128Gcm gcm(gcmSet, derived.data());
  Bytes sealed = salt;
  sealed.insert(sealed.end(), derived.begin() + 28, derived.end());
  uint64_t chunk = 0;
  size_t at = 0;
  for (;; ++chunk) {
    const size_t n = std::min(kPlainChunk, payload.size() - at);
    Bytes piece(n + 16);
    gcm.seal(nonceOf(derived, chunk).data(), payload.data() + at, n,
             piece.data(), piece.data() + n);
    sealed.insert(sealed.end(), piece.begin(), piece.end());
    at += n;
    if (n < kPlainChunk) return sealed;
  }
}

// Chunk `chunk` of `n` sealed bytes at `at`, its plaintext appended to out.
inline bool openChunk(const quarn::detail::Aes128Gcm& gcm, const Bytes& derived,
                      const Bytes& sealed, size_t at, size_t n, uint64_t chunk,
                      Bytes* out) {
  Bytes plain(n - 16);
  if (!gcm.open(nonceOf(derived, chunk).data(), sealed.data() + at, n - 16,
                sealed.data() + at + n - 16, plain.data()))
    return false;
  if (out) out->insert(out->end(), plain.begin(), plain.end());
  return true;
}

inline Opened open(const quarn::detail::GcmKernels& gcmSet, const Bytes& key,
                   const Bytes& context, const Bytes& sealed) {
  if (sealed.size() < kHeader) return {Verdict::kInvalidLength, {}};
  const Bytes salt(sealed.begin(), sealed.begin() + 24);
  const Bytes derived = derive(key, salt, context);
  if (!std::equal(derived.begin() + 28, derived.end(), sealed.begin() + 24))
    return {Verdict::kMismatch, {}};
  const size_t finalBytes = (sealed.size() - kHeader) % kSealedChunk;
  if (finalBytes == 0) return {Verdict::kTruncated, {}};
  if (finalBytes < 16) return {Verdict::kInvalidLength, {}};

  const quarn::detail::Aes128Gcm gcm(gcmSet, derived.data());
  Opened opened{Verdict::kOk, {}};
  uint64_t chunk = 0;
  for (size_t at = kHeader; at < sealed.size(); at += kSealedChunk, ++chunk) {
    const bool final = sealed.size() - at < kSealedChunk;
    const size_t n = final ? sealed.size() - at : kSealedChunk;
    if (openChunk(gcm, derived, sealed, at, n, chunk, &opened.payload))
      continue;
    const bool extended = !final && openChunk(gcm, derived, sealed, at,
                                              finalBytes, chunk, nullptr);
    return {extended ? Verdict::kExtended : Verdict::kMismatch, {}};
  }
  return opened;
}

}  // namespace quarn_test::chunked_model

#endif  // QUARN_TESTS_CHUNKED_MODEL_H
