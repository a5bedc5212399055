// SPDX-License-Identifier: BSD-2-Clause
// An open decrypts the head's blocks and then, once the head is read, the
// payload's blocks straight into the caller's buffer, in one cipher call.
// When the caller's buffers overlap, the work goes through a staging buffer
// in an order that never overwrites container bytes still to be read.
#include "container/open.h"

#include <algorithm>
#include <cstring>

#include "container/container_lengths.h"
#include "platform/byte_ranges.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"
#include "platform/short_copy.h"

namespace quarn::detail {

namespace {

// The payload bytes among `blocks` whole blocks of container bytes that
// hold plaintext bytes from `at` on, and the spans that decrypt them: the
// payload's whole blocks straight to `payload`, the block it ends in (when
// it ends inside one) to `last`, whose first `partial` bytes then follow
// them; no span past the payload's end. The spans are written where the
// kernel reads them, not copied there: a copy would read them back with
// wider loads than they were stored with, which wait for the stores.
struct PayloadBlocks {
  PayloadBlocks(uint64_t at, uint64_t blocks, uint64_t plen)
      : left(payloadBytesWithin(at, at + blocks * kBlock, plen)),
        wholeBytes(wholeBlocksDown(left)),
        partial(left - wholeBytes) {}

  size_t spans(const Byte* in, Byte* payload, Byte* last,
               AesSpan* spans) const {
    size_t count = 0;
    if (left) spans[count++] = {in, payload, wholeBytes / kBlock};
    if (partial) spans[count++] = {in + wholeBytes, last, 1};
    return count;
  }

  uint64_t left;
  uint64_t wholeBytes;
  uint64_t partial;
};

}  // namespace

uint64_t openBlocks(const ContainerCipher& cipher, const Byte* in, uint64_t at,
                    uint64_t blocks, uint64_t plen, Byte* payload) {
  SecretArray<Byte, kBlock> block;
  const PayloadBlocks p(at, blocks, plen);
  AesSpan spans[kMaxFollowingSpans];
  const size_t count = p.spans(in, payload, block.data(), spans);
  if (count) cipher.decrypt(spans, count);
  copyBytes(payload + p.wholeBytes, block.data(), p.partial);
  return p.left;
}

namespace {

// Up to this many payload bytes an in-place open stages on the stack, so
// that it cannot fail for want of memory.
constexpr uint64_t kStackStagingBytes = 4096;

// Decrypts container bytes [at, at + len) through the staging buffer and
// writes the payload bytes among them (those before `plen`) to `payload`.
void openStaged(const ContainerCipher& cipher, const Byte* container,
                uint64_t at, uint64_t len, uint64_t plen, Byte* staging,
                Byte* payload) {
  std::memcpy(staging, container + at, len);
  cipher.decrypt(staging, staging, len / kBlock);
  const uint64_t n = payloadBytesWithin(at, at + len, plen);
  if (n) std::memcpy(payload + (at - kPayloadAt), staging, n);
}

// Separate buffers: the payload's blocks go straight to the caller's
// buffer, of `writable` bytes from payload on (at least the payload's
// length, at most up to the end of the block it ends in). When the whole
// block fits, it is decrypted in the same span as the rest, and the bytes
// it covers past the payload are put back; else it is decrypted on the
// side (PayloadBlocks). begin() writes the head's payload bytes and gives
// the spans, finish() what follows their decryption.
class DirectOpen {
 public:
  size_t begin(const Byte* container, const OpenedHead& head, Byte* payload,
               uint64_t writable, AesSpan* spans) {
    const uint64_t plen = head.payloadLength;
    writeHeadPayload(head.lengthBlocks(), plen, payload);
    const uint64_t end = payloadEnd(plen);
    const uint64_t blocks = (end - kHeadBytes) / kBlock;
    if (!blocks) return 0;
    if (writable < end - kPayloadAt) {
      const PayloadBlocks p(kHeadBytes, blocks, plen);
      finishAt_ = payload + kHeadPayload + p.wholeBytes;
      finishBytes_ = p.partial;
      return p.spans(container + kHeadBytes, payload + kHeadPayload,
                     block_.data(), spans);
    }
    // The caller's bytes may be secrets too: kept in the wiped block.
    finishAt_ = payload + plen;
    finishBytes_ = end - kPayloadAt - plen;
    copyBytes(block_.data(), finishAt_, finishBytes_);
    spans[0] = {container + kHeadBytes, payload + kHeadPayload, blocks};
    return 1;
  }

  void finish() { copyBytes(finishAt_, block_.data(), finishBytes_); }

 private:
  SecretArray<Byte, kBlock> block_;
  Byte* finishAt_ = nullptr;
  uint64_t finishBytes_ = 0;
};

void openDirect(const ContainerCipher& cipher, const Byte* container,
                const OpenedHead& head, Byte* payload, uint64_t writable) {
  DirectOpen direct;
  AesSpan spans[kMaxFollowingSpans];
  const size_t count = direct.begin(container, head, payload, writable, spans);
  if (count) cipher.decrypt(spans, count);
  direct.finish();
}

// How many bytes from payload on a direct open may write, and whether its
// buffer lies apart from the container's bytes it reads.
uint64_t writableBytes(const OpenedHead& head, uint64_t room) {
  return std::min(room, payloadEnd(head.payloadLength) - kPayloadAt);
}

bool apart(const Byte* container, const OpenedHead& head, const Byte* payload,
           uint64_t room) {
  return !rangesOverlap(container, payloadEnd(head.payloadLength), payload,
                        writableBytes(head, room));
}

// Overlapping buffers: with the output at most 148 bytes after the input (or
// anywhere before it), writing forwards only overwrites container bytes
// already read; otherwise writing backwards does.
void openOverlapping(const ContainerCipher& cipher, const Byte* container,
                     const OpenedHead& head, Byte* payload, Byte* staging,
                     uint64_t stagingBytes) {
  const uint64_t plen = head.payloadLength;
  const uint64_t end = payloadEnd(plen);
  const uint64_t chunks = (end - kHeadBytes + stagingBytes - 1) / stagingBytes;
  const bool forwards =
      distance(container, payload) <= static_cast<intptr_t>(kPayloadAt);
  if (forwards) writeHeadPayload(head.lengthBlocks(), plen, payload);
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t c = forwards ? i : chunks - 1 - i;
    const uint64_t at = kHeadBytes + c * stagingBytes;
    openStaged(cipher, container, at, std::min(stagingBytes, end - at), plen,
               staging, payload);
  }
  if (!forwards) writeHeadPayload(head.lengthBlocks(), plen, payload);
}

// A small overlapping open, staged on the stack. Out of line, so that the
// common open, between separate buffers, does not carry the 4 KiB of this
// one's staging in its own stack frame.
[[gnu::noinline]] void openStagedOnStack(const ContainerCipher& cipher,
                                         const Byte* container,
                                         const OpenedHead& head,
                                         Byte* payload) {
  SecretArray<Byte, kStackStagingBytes> staging;
  openOverlapping(cipher, container, head, payload, staging.data(),
                  staging.size());
}

// Overlapping buffers go through a staging buffer, a small one on the
// stack.
void writePayload(const ContainerCipher& cipher, const Byte* container,
                  const OpenedHead& head, Byte* payload, uint64_t room) {
  const uint64_t end = payloadEnd(head.payloadLength);
  if (apart(container, head, payload, room)) {
    openDirect(cipher, container, head, payload, writableBytes(head, room));
    return;
  }
  if (end - kHeadBytes <= kStackStagingBytes) {
    openStagedOnStack(cipher, container, head, payload);
    return;
  }
  SecretBuffer staging(std::min(kStagingBytes, end - kHeadBytes));
  openOverlapping(cipher, container, head, payload, staging.data(),
                  staging.size());
}

// The follow-up of an open's head: reads the head the kernel has just
// decrypted and, when the payload may go straight to the caller's buffer,
// asks for its spans in the same kernel call.
struct HeadThenPayload {
  static size_t ask(void* context, AesSpan* next) {
    HeadThenPayload& open = *static_cast<HeadThenPayload*>(context);
    return open.payloadSpans(next);
  }

  size_t payloadSpans(AesSpan* next) {
    readHead(len, head);
    if (!head.valid || out.capacity < head.payloadLength) return 0;
    const uint64_t room = out.room(head.payloadLength);
    if (!apart(container, head, out.payload, room)) return 0;
    direct = true;
    return directOpen.begin(container, head, out.payload,
                            writableBytes(head, room), next);
  }

  const Byte* container;
  uint64_t len;
  const OpenOutput& out;
  OpenedHead& head;
  DirectOpen directOpen;
  bool direct = false;
};

}  // namespace

OpenOutcome openContainer(const ContainerCipher& cipher, const Byte* container,
                          uint64_t len, const OpenOutput& out,
                          OpenedHead& head) {
  HeadThenPayload open = {container, len, out, head, {}};
  AesSpan spans[kHeadSpans];
  headSpans(container, head, spans);
  cipher.decrypt(spans, kHeadSpans, HeadThenPayload::ask, &open);
  if (open.direct) {
    // The follow-up found the head valid and the output long enough. The
    // kernel cleared the vector registers; the last block's few bytes pass
    // through general ones only.
    open.directOpen.finish();
    clearGeneralScratchRegisters();
    return OpenOutcome::kOpened;
  }
  if (!head.valid) return OpenOutcome::kRefused;
  if (out.capacity < head.payloadLength) return OpenOutcome::kOutputShort;
  openInto(cipher, container, head, out.payload, out.room(head.payloadLength));
  return OpenOutcome::kOpened;
}

void openInto(const ContainerCipher& cipher, const Byte* container,
              const OpenedHead& head, Byte* payload, uint64_t room) {
  writePayload(cipher, container, head, payload, room);
  clearScratchRegisters();
}

}  // namespace quarn::detail
