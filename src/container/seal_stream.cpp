// SPDX-License-Identifier: BSD-2-Clause
#include "container/seal_stream.h"

#include <algorithm>
#include <cstring>

#include "container/container_lengths.h"
#include "container/container_plaintext.h"
#include "platform/short_copy.h"
#include "quarn_keys.h"

namespace quarn::detail {
namespace {

static_assert(QUARN_SEALER_LENGTH_BLOCKS_MAX == kLengthBlocksBytes,
              "the length blocks' public bound");
// The length field of a seal whose length is not known yet: no container
// holds a payload so long, so its bytes open nowhere until the length blocks
// are written again.
constexpr uint64_t kUnknownLengthField = UINT64_MAX;
}  // namespace

SealStream::SealStream(uint64_t limit, uint64_t lengthField, bool lengthKnown)
    : limit_(limit), lengthKnown_(lengthKnown), pendingBytes_(kPayloadAt) {
  writeHeader(lengthField, pending_.data());
}

SealStream::SealStream(uint64_t n) : SealStream(n, n, true) {}

SealStream::SealStream(UnknownLength)
    : SealStream(QUARN_MAX_PAYLOAD, kUnknownLengthField, false) {}

uint64_t SealStream::updateBytes(uint64_t len) const {
  return wholeBlocksDown(pendingBytes_ + len);
}

uint64_t SealStream::update(const ContainerCipher& cipher, const Byte* in,
                            uint64_t len, Byte* out) {
  if (taken_ < headPayload_.size())
    copyBytes(headPayload_.data() + taken_, in,
              std::min<uint64_t>(len, headPayload_.size() - taken_));
  taken_ += len;
  uint64_t written = 0;
  if (pendingBytes_) {  // never a whole block: those go out at once
    const uint64_t take = std::min(len, kBlock - pendingBytes_ % kBlock);
    copyBytes(pending_.data() + pendingBytes_, in, take);
    pendingBytes_ += take, in += take, len -= take;
    written = wholeBlocksDown(pendingBytes_);
    if (written) cipher.encrypt(pending_.data(), out, written / kBlock);
    pendingBytes_ -= written;
    std::memmove(pending_.data(), pending_.data() + written, pendingBytes_);
  }
  if (pendingBytes_) return written;  // the piece ended within a block
  const uint64_t direct = wholeBlocksDown(len);
  if (direct) cipher.encrypt(in, out + written, direct / kBlock);
  pendingBytes_ = len - direct;
  copyBytes(pending_.data(), in + direct, pendingBytes_);
  return written + direct;
}

uint64_t SealStream::finishBytes() const {
  return wholeBlocksUp(pendingBytes_);
}

uint64_t SealStream::finish(const ContainerCipher& cipher, Byte* out) {
  const uint64_t length = finishBytes();
  if (!length) return 0;
  writeFill(pending_.data() + pendingBytes_, length - pendingBytes_);
  cipher.encrypt(pending_.data(), out, length / kBlock);
  pendingBytes_ = 0;
  return length;
}

// The length blocks' plaintext, for the payload's length and its first
// bytes, encrypted.
void SealStream::lengthBlocks(const ContainerCipher& cipher, Byte* out) const {
  SecretArray<Byte, kLengthBlocksBytes> blocks;
  SealPlaintext(headPayload_.data(), taken_).copyLengthBlocks(blocks.data());
  cipher.encrypt(blocks.data(), out, kLengthBlocksBytes / kBlock);
}

}  // namespace quarn::detail
