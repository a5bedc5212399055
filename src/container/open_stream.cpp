// SPDX-License-Identifier: BSD-2-Clause
#include "container/open_stream.h"

#include <algorithm>
#include <cstring>

#include "container/container_lengths.h"
#include "container/open.h"
#include "platform/short_copy.h"

namespace quarn::detail {

// Leaves the stream unchanged: it only foretells in `piece` what update() does with the same
// bytes, so both must split them into blocks alike.
bool OpenStream::accepts(const ContainerCipher& cipher, const Byte* in,
                         uint64_t len, Piece& piece) const {
  // Subtracting from the limit keeps a huge len from wrapping, as consumed_ + len could.
  if (len > kMaxContainer - consumed_) return false;  // no container so long
  const uint64_t decryptedAfter = wholeBlocksDown(consumed_ + len);
  uint64_t plen = payloadLength_;
  uint64_t from = consumed_ - pendingBytes_;  // the first block still to come
  if (!headKnown_) {
    if (decryptedAfter < kHeadBytes) {
      piece.payloadBytes = 0;
      return true;
    }
    // The head's container bytes, not secret; its plaintext is the piece's.
    Byte head[kHeadBytes];
    std::memcpy(head, pending_.data(), pendingBytes_);
    // Before the head is known, pendingBytes_ equals consumed_, so getting here means `in` holds
    // at least the bytes still lacking.
    std::memcpy(head + pendingBytes_, in, kHeadBytes - pendingBytes_);
    openHead(cipher, head, kMaxContainer, piece.head);
    if (!piece.head.valid) return false;
    plen = piece.head.payloadLength;
    // The head's own payload bytes come out with this piece too. A first piece of 200 bytes
    // decrypts up to 192, giving 192 - 148 = 44 payload bytes if the payload is that long.
    from = kPayloadAt;
  }
  piece.payloadBytes = payloadBytesWithin(from, decryptedAfter, plen);
  return true;
}

uint64_t OpenStream::update(const ContainerCipher& cipher, const Piece& piece,
                            const Byte* in, uint64_t len, Byte* out) {
  uint64_t written = 0;
  const uint64_t pendingRoom =
      headKnown_ ? kBlock - pendingBytes_ : kHeadBytes - pendingBytes_;
  if (pendingBytes_ || !headKnown_) {
    const uint64_t take = std::min(len, pendingRoom);
    copyBytes(pending_.data() + pendingBytes_, in, take);
    pendingBytes_ += take, consumed_ += take, in += take, len -= take;
    // With 5 bytes pending in a block, a 7-byte piece leaves 12 and writes nothing.
    if (take < pendingRoom) return 0;  // the piece ended within it
    if (!headKnown_) {
      payloadLength_ = piece.head.payloadLength;
      headKnown_ = true;
      writeHeadPayload(piece.head.lengthBlocks(), payloadLength_, out);
      written = std::min(payloadLength_, kHeadPayload);
    } else {
      // consumed_ already counts the completed block, which therefore starts kBlock before it.
      written = openBlocks(cipher, pending_.data(), consumed_ - kBlock, 1,
                           payloadLength_, out);
    }
    pendingBytes_ = 0;
  }
  const uint64_t direct = wholeBlocksDown(len);
  // consumed_ is a multiple of 16 here and must be advanced only afterwards, since it gives the
  // position of these blocks.
  written += openBlocks(cipher, in, consumed_, direct / kBlock, payloadLength_,
                        out + written);
  consumed_ += len;
  pendingBytes_ = len - direct;
  copyBytes(pending_.data(), in + direct, pendingBytes_);
  return written;
}

bool OpenStream::complete() const {
  // Until the head is known payloadLength_ is just its initial 0, so headKnown_ is tested first.
  return headKnown_ && pendingBytes_ == 0 &&
         holdsPayload(consumed_, payloadLength_);
}

}  // namespace quarn::detail
