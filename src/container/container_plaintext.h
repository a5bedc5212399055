// SPDX-License-Identifier: BSD-2-Clause
// A container's plaintext as a seal writes it: the header with its length
// field, the payload, the fill. In line: each seal and stream writes a few
// bytes through them, where a call would cost more than the work.
#ifndef QUARN_CONTAINER_PLAINTEXT_H
#define QUARN_CONTAINER_PLAINTEXT_H

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "compressor.h"
#include "container/container_lengths.h"
#include "platform/short_copy.h"

namespace quarn::detail {

// The 8 bytes of the length field for an n-byte payload.
inline void writeLengthField(uint64_t n, Byte* field) {
  for (uint64_t i = 0; i < kPayloadAt - kLengthFieldAt; ++i)
    field[i] = static_cast<Byte>(n >> (8 * i));
}

// The first 148 plaintext bytes of the container of an n-byte payload.
inline void writeHeader(uint64_t n, Byte* out) {
  std::memcpy(out, kHeaderTemplate.bytes, kLengthFieldAt);
  writeLengthField(n, out + kLengthFieldAt);
}

// A run of fill as long as any short run, in read-only data: a short run
// is copied from it, never from fill just written, whose stores its loads
// would have to wait for.
struct FillRun {
  Byte bytes[kShortRunBytes];
};

constexpr FillRun fillRun() {
  FillRun f{};
  for (Byte& b : f.bytes) b = kFill;
  return f;
}

inline constexpr FillRun kFillRun = fillRun();

inline void writeFill(Byte* out, uint64_t n) {
  if (n > kShortRunBytes)
    std::memset(out, kFill, n);
  else
    copyShortRun(out, kFillRun.bytes, n);
}

// The plaintext of the container for one payload, produced piecewise.
class SealPlaintext {
 public:
  SealPlaintext(const Byte* payload, uint64_t n)
      : payload_(payload), n_(n), length_(containerLength(n)) {}

  uint64_t length() const { return length_; }

  // Writes plaintext bytes [at, at + len) to out. The header goes whole:
  // either at is 0 and len covers the header, or at lies past it.
  void copy(uint64_t at, uint64_t len, Byte* out) const {
    const uint64_t end = at + len;
    if (at == 0) {
      writeHeader(n_, out);
      out += kPayloadAt, at += kPayloadAt;
    }
    if (at < kPayloadAt + n_ && at < end) {
      const uint64_t k = std::min(end, kPayloadAt + n_) - at;
      copyBytes(out, payload_ + (at - kPayloadAt), k);
      out += k, at += k;
    }
    if (at < end) writeFill(out, end - at);
  }

  // Writes the plaintext of the length blocks, bytes [kLengthBlocksAt,
  // kContainerHeadBytes): the header's end and the first payload bytes.
  void copyLengthBlocks(Byte* out) const {
    constexpr uint64_t kFieldAt = kLengthFieldAt - kLengthBlocksAt;
    std::memcpy(out, kHeaderTemplate.bytes + kLengthBlocksAt, kFieldAt);
    writeLengthField(n_, out + kFieldAt);
    copy(kPayloadAt, kHeadPayload, out + (kPayloadAt - kLengthBlocksAt));
  }

 private:
  const Byte* payload_;
  uint64_t n_;
  uint64_t length_;
};

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_PLAINTEXT_H
