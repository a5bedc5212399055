// SPDX-License-Identifier: BSD-2-Clause
// Drives a sealer or an opener over one split of its input, and the whole-
// buffer call it must agree with, and reports both the same way: the final
// status and the output put together. Every streaming call gets an output
// buffer of exactly its documented bound, followed by canary bytes; a call
// that writes more than it reports, or reports more than its bound, is
// recorded as a breach. For the tests and the fuzzers alike.
#ifndef QUARN_TESTS_STREAM_DRIVER_H
#define QUARN_TESTS_STREAM_DRIVER_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bytes.h"
#include "compressor.h"

namespace quarn_test {

struct StreamResult {
  int status = QUARN_OK;
  Bytes output;
  // Empty unless a call broke its documented bound or wrote past what it
  // reported.
  std::string breach;
};

inline bool operator==(const StreamResult& a, const StreamResult& b) {
  return a.status == b.status && a.output == b.output;
}

// Piece lengths that add up to `total`: `lengths` in turn while they last
// (each cut to what is left), then the rest as one piece.
inline std::vector<size_t> piecesOf(size_t total,
                                    const std::vector<size_t>& lengths) {
  std::vector<size_t> pieces;
  size_t left = total;
  for (size_t n : lengths) {
    if (!left) break;
    pieces.push_back(std::min(n, left));
    left -= pieces.back();
  }
  if (left || pieces.empty()) pieces.push_back(left);
  return pieces;
}

// Splits that matter for `total` bytes: one piece, single bytes (for short
// inputs), pieces around the 148- and 160-byte marks, empty pieces, and
// random ones drawn from rng.
inline std::vector<std::vector<size_t>> splitsOf(size_t total,
                                                 std::mt19937& rng) {
  std::vector<std::vector<size_t>> splits = {
      {total},
      piecesOf(total, {147, 1, 12, 1}),
      piecesOf(total, {148, 11, 1, 15, 1}),
      piecesOf(total, {0, 159, 0, 1, 0, 17}),
      piecesOf(total, {160, 3, 13}),
      piecesOf(total, {5, 150, 7, 16, 16}),
  };
  if (total <= 400) splits.push_back(std::vector<size_t>(total, 1));
  for (int r = 0; r < 3; ++r) {
    std::vector<size_t> lengths;
    const size_t widest = r == 0 ? 40 : total / 3 + 2;
    for (size_t sum = 0; sum < total;) {
      lengths.push_back(std::uniform_int_distribution<size_t>(0, widest)(rng));
      sum += lengths.back();
    }
    splits.push_back(piecesOf(total, lengths));
  }
  return splits;
}

namespace stream_detail {

constexpr unsigned char kCanary = 0xa5;
constexpr size_t kCanaryBytes = 32;

// One call into an output of exactly `bound` bytes and canaries behind it;
// appends what it reports to r.output and returns its status. A call that
// reports output with a refusal (`reportsOnRefusal`: the authenticated
// opener keeps the chunks before a bad one) is held to its report then too;
// past it only the zeros of a refused chunk's wiped room may be.
template <class Call>
int boundedCall(StreamResult& r, uint64_t bound, const char* what, Call call,
                bool reportsOnRefusal = false) {
  Bytes out(bound + kCanaryBytes, kCanary);
  uint64_t n = 0x5eed;
  const int status = call(out.data(), bound, &n);
  const bool refusal = status == QUARN_AUTHENTICATION_FAILED ||
                       status == QUARN_REJECTED || status == QUARN_TRUNCATED ||
                       status == QUARN_EXTENDED;
  if (reportsOnRefusal && refusal) {
    if (n > bound) {
      r.breach = std::string(what) + " reported more than its bound";
    } else if (!std::all_of(
                   out.begin() + n, out.begin() + bound,
                   [](unsigned char b) { return b == kCanary || b == 0; }) ||
               !std::all_of(out.begin() + bound, out.end(),
                            [](unsigned char b) { return b == kCanary; })) {
      r.breach = std::string(what) + " left plaintext past its report";
    } else {
      r.output.insert(r.output.end(), out.begin(), out.begin() + n);
    }
    return status;
  }
  if (status != QUARN_OK) {
    if (!std::all_of(out.begin(), out.end(),
                     [](unsigned char b) { return b == kCanary; }))
      r.breach = std::string(what) + " wrote output and failed";
    return status;
  }
  if (n > bound) {
    r.breach = std::string(what) + " wrote more than its bound";
    return status;
  }
  if (!std::all_of(out.begin() + n, out.end(),
                   [](unsigned char b) { return b == kCanary; }))
    r.breach = std::string(what) + " wrote past what it reported";
  r.output.insert(r.output.end(), out.begin(), out.begin() + n);
  return status;
}

}  // namespace stream_detail

namespace stream_detail {

// Feeds `payload` to a new sealer in the given pieces and finishes it. A
// failing call ends the stream with its status.
inline void feedSealer(quarn_sealer* sealer, const Bytes& payload,
                       const std::vector<size_t>& pieces, StreamResult& r) {
  size_t at = 0;
  for (size_t n : pieces) {
    r.status = boundedCall(
        r, QUARN_SEALER_UPDATE_MAX(uint64_t{n}), "quarn_sealer_update",
        [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
          return quarn_sealer_update(sealer, payload.data() + at, n, out,
                                     capacity, outLen);
        });
    at += n;
    if (r.status != QUARN_OK) return;
  }
  r.status =
      boundedCall(r, QUARN_SEALER_FINISH_MAX, "quarn_sealer_finish",
                  [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
                    return quarn_sealer_finish(sealer, out, capacity, outLen);
                  });
}

// The finished sealer's length blocks, written over r.output where they go.
inline void writeLengthBlocks(const quarn_sealer* sealer, StreamResult& r) {
  StreamResult blocks;
  uint64_t offset = 0;
  r.status = boundedCall(blocks, QUARN_SEALER_LENGTH_BLOCKS_MAX,
                         "quarn_sealer_length_blocks",
                         [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
                           return quarn_sealer_length_blocks(
                               sealer, out, capacity, outLen, &offset);
                         });
  if (!blocks.breach.empty()) r.breach = blocks.breach;
  if (r.status != QUARN_OK) return;
  if (offset + blocks.output.size() > r.output.size()) {
    r.breach = "quarn_sealer_length_blocks: past the container's end";
    return;
  }
  std::copy(blocks.output.begin(), blocks.output.end(),
            r.output.begin() + static_cast<ptrdiff_t>(offset));
}

}  // namespace stream_detail

// Seals `payload` through a sealer fed the given pieces.
inline StreamResult sealInPieces(const quarn_key* key, const Bytes& payload,
                                 const std::vector<size_t>& pieces,
                                 uint64_t declaredLength) {
  StreamResult r;
  quarn_sealer* sealer = nullptr;
  r.status = quarn_sealer_new(key, declaredLength, &sealer);
  if (r.status != QUARN_OK) return r;
  stream_detail::feedSealer(sealer, payload, pieces, r);
  quarn_sealer_free(sealer);
  return r;
}

// Seals `payload` through a sealer of unknown length fed the given pieces,
// then writes its length blocks over what it wrote there. `asWritten`, when
// given, gets the output before that.
inline StreamResult sealUnsizedInPieces(const quarn_key* key,
                                        const Bytes& payload,
                                        const std::vector<size_t>& pieces,
                                        Bytes* asWritten = nullptr) {
  StreamResult r;
  quarn_sealer* sealer = nullptr;
  r.status = quarn_sealer_new_unsized(key, &sealer);
  if (r.status != QUARN_OK) return r;
  stream_detail::feedSealer(sealer, payload, pieces, r);
  if (asWritten) *asWritten = r.output;
  if (r.status == QUARN_OK) stream_detail::writeLengthBlocks(sealer, r);
  quarn_sealer_free(sealer);
  return r;
}

inline StreamResult sealInPieces(const quarn_key* key, const Bytes& payload,
                                 const std::vector<size_t>& pieces) {
  return sealInPieces(key, payload, pieces, payload.size());
}

// Opens `container` through an opener fed the given pieces. The payload
// length must be unknown before 160 bytes and the head's from then on.
inline StreamResult openInPieces(const quarn_key* key, const Bytes& container,
                                 const std::vector<size_t>& pieces) {
  StreamResult r;
  quarn_opener* opener = nullptr;
  r.status = quarn_opener_new(key, &opener);
  if (r.status != QUARN_OK) return r;
  size_t at = 0;
  for (size_t n : pieces) {
    r.status = stream_detail::boundedCall(
        r, QUARN_OPENER_UPDATE_MAX(uint64_t{n}), "quarn_opener_update",
        [&](Byte* out, uint64_t capacity, uint64_t* outLen) {
          return quarn_opener_update(opener, container.data() + at, n, out,
                                     capacity, outLen);
        });
    at += n;
    if (r.status != QUARN_OK) break;
    uint64_t length = 0;
    const int known = quarn_opener_payload_length(opener, &length);
    if (known != (at < QUARN_MIN_CONTAINER ? QUARN_INCOMPLETE : QUARN_OK))
      r.breach = "quarn_opener_payload_length: status " +
                 std::to_string(known) + " after " + std::to_string(at) +
                 " bytes";
  }
  if (r.status == QUARN_OK) r.status = quarn_opener_finish(opener);
  quarn_opener_free(opener);
  return r;
}

// The whole-buffer calls the streams must agree with: an output of exactly
// the size needed (asked for first, as a size query).
inline StreamResult sealWhole(const quarn_key* key, const Bytes& payload) {
  StreamResult r;
  uint64_t needed = 0;
  r.status =
      quarn_seal_with(key, payload.data(), payload.size(), nullptr, 0, &needed);
  if (r.status != QUARN_BUFFER_TOO_SMALL) return r;
  r.output.resize(needed);
  r.status = quarn_seal_with(key, payload.data(), payload.size(),
                             r.output.data(), needed, &needed);
  return r;
}

inline StreamResult openWhole(const quarn_key* key, const Bytes& container) {
  StreamResult r;
  r.output.resize(quarn_opened_capacity(container.size()));
  uint64_t n = 0;
  r.status = quarn_open_with(key, container.data(), container.size(),
                             r.output.data(), r.output.size(), &n);
  r.output.resize(r.status == QUARN_OK ? n : 0);
  return r;
}

}  // namespace quarn_test

#endif  // QUARN_TESTS_STREAM_DRIVER_H
