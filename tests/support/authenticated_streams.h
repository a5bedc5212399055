// SPDX-License-Identifier: BSD-2-Clause
// The authenticated container's sealer and opener driven over one split of
// their input, and the one-call forms they must agree with, reported as
// stream_driver.h reports the v03 streams (each call's output of exactly
// its bound, canaries behind it). For the tests and the fuzzers alike.
#ifndef QUARN_TESTS_AUTHENTICATED_STREAMS_H
#define QUARN_TESTS_AUTHENTICATED_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "compressor.h"
#include "stream_driver.h"

namespace quarn_test {

constexpr size_t kAuthChunk = QUARN_AUTHENTICATED_CHUNK;
constexpr size_t kAuthSealedChunk =
    QUARN_AUTHENTICATED_CHUNK + QUARN_AUTHENTICATED_TAG;
constexpr size_t kAuthHeader = QUARN_AUTHENTICATED_OVERHEAD;

// Splits that matter around the authenticated container's marks for
// `total` bytes: one piece, the salt and commitment a byte short and a
// byte over, a chunk's end a byte short and over, empty pieces, and random
// ones from rng.
inline std::vector<std::vector<size_t>> authenticatedSplitsOf(
    size_t total, std::mt19937& rng) {
  std::vector<std::vector<size_t>> splits = {
      {total},
      piecesOf(total, {0, 55, 1, kAuthSealedChunk - 1, 1, 0, 3}),
      piecesOf(total, {57, kAuthSealedChunk, kAuthChunk + 1, 5}),
      piecesOf(total, {kAuthChunk - 1, 1, 1, kAuthSealedChunk - 2}),
  };
  if (total <= 300) splits.push_back(std::vector<size_t>(total, 1));
  for (int r = 0; r < 2; ++r) {
    std::vector<size_t> lengths;
    const size_t widest = r == 0 ? 5000 : total / 3 + 2;
    for (size_t sum = 0; sum < total;) {
      lengths.push_back(std::uniform_int_distribution<size_t>(0, widest)(rng));
      sum += lengths.back();
    }
    splits.push_back(piecesOf(total, lengths));
  }
  return splits;
}

// Seals `payload` through a sealer fed the given pieces.
inline StreamResult sealAuthenticatedInPieces(
    const quarn_key* key, const Bytes& context, const Bytes& payload,
    const std::vector<size_t>& pieces) {
  StreamResult r;
  quarn_authenticated_sealer* sealer = nullptr;
  r.status = quarn_authenticated_sealer_new(key, context.data(), context.size(),
                                            &sealer);
  if (r.status != QUARN_OK) return r;
  size_t at = 0;
  for (size_t n : pieces) {
    r.status = stream_detail::boundedCall(
        r, QUARN_AUTHENTICATED_SEALER_UPDATE_MAX(uint64_t{n}),
        "quarn_authenticated_sealer_update",
        [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
          return quarn_authenticated_sealer_update(sealer, payload.data() + at,
                                                   n, out, capacity, outLen);
        });
    at += n;
    if (r.status != QUARN_OK) break;
  }
  if (r.status == QUARN_OK)
    r.status = stream_detail::boundedCall(
        r, QUARN_AUTHENTICATED_SEALER_FINISH_MAX,
        "quarn_authenticated_sealer_finish",
        [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
          return quarn_authenticated_sealer_finish(sealer, out, capacity,
                                                   outLen);
        });
  quarn_authenticated_sealer_free(sealer);
  return r;
}

// Opens `message` through an opener fed the given pieces, all of them even
// after a refusal, and finishes it: its status is finish's verdict on the
// whole. `released`, when given, gets the bytes each update call gave, in
// order: what a reader of the stream would have seen before the end.
inline StreamResult openAuthenticatedInPieces(
    const quarn_key* key, const Bytes& context, const Bytes& message,
    const std::vector<size_t>& pieces,
    std::vector<size_t>* released = nullptr) {
  StreamResult r;
  quarn_authenticated_opener* opener = nullptr;
  r.status = quarn_authenticated_opener_new(key, context.data(), context.size(),
                                            &opener);
  if (r.status != QUARN_OK) return r;
  size_t at = 0;
  for (size_t n : pieces) {
    const size_t before = r.output.size();
    r.status = stream_detail::boundedCall(
        r, QUARN_AUTHENTICATED_OPENER_UPDATE_MAX(uint64_t{n}),
        "quarn_authenticated_opener_update",
        [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
          return quarn_authenticated_opener_update(opener, message.data() + at,
                                                   n, out, capacity, outLen);
        },
        true);
    if (released) released->push_back(r.output.size() - before);
    at += n;
    if (r.status != QUARN_OK && r.status != QUARN_AUTHENTICATION_FAILED &&
        r.status != QUARN_REJECTED)
      break;
  }
  // A refusal stands, but finish gives the verdict on all the bytes.
  const int refusal = r.status;
  if (r.status == QUARN_OK || at == message.size())
    r.status = stream_detail::boundedCall(
        r, QUARN_AUTHENTICATED_OPENER_FINISH_MAX,
        "quarn_authenticated_opener_finish",
        [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
          return quarn_authenticated_opener_finish(opener, out, capacity,
                                                   outLen);
        },
        true);
  if (refusal != QUARN_OK && r.status == QUARN_OK)
    r.breach = "quarn_authenticated_opener_finish: OK after a refusal";
  quarn_authenticated_opener_free(opener);
  return r;
}

// The one-call forms, into an output of exactly the size needed.
inline StreamResult sealAuthenticatedWhole(const quarn_key* key,
                                           const Bytes& context,
                                           const Bytes& payload) {
  StreamResult r;
  r.output.resize(quarn_authenticated_sealed_size(payload.size()));
  uint64_t n = 0;
  r.status = quarn_seal_authenticated(key, context.data(), context.size(),
                                      payload.data(), payload.size(),
                                      r.output.data(), r.output.size(), &n);
  r.output.resize(r.status == QUARN_OK ? n : 0);
  return r;
}

inline StreamResult openAuthenticatedWhole(const quarn_key* key,
                                           const Bytes& context,
                                           const Bytes& message) {
  StreamResult r;
  r.output.resize(quarn_authenticated_opened_capacity(message.size()));
  uint64_t n = 0;
  r.status = quarn_open_authenticated(key, context.data(), context.size(),
                                      message.data(), message.size(),
                                      r.output.data(), r.output.size(), &n);
  r.output.resize(r.status == QUARN_OK ? n : 0);
  return r;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_AUTHENTICATED_STREAMS_H
