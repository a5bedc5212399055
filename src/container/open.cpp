// SPDX-License-Identifier: BSD-2-Clause
// An open decrypts the payload's blocks straight into the caller's buffer in
// one call, after the head. When the caller's buffers overlap, the work goes
// through a staging buffer in an order that never overwrites container bytes
// still to be read.
#include "container/open.h"

#include <algorithm>
#include <cstring>

#include "container/container_lengths.h"
#include "platform/byte_ranges.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"
#include "platform/short_copy.h"

namespace quarn::detail {

uint64_t openBlocks(const ContainerCipher& cipher, const Byte* in, uint64_t at,
                    uint64_t blocks, uint64_t plen, Byte* payload) {
  const uint64_t left = payloadBytesWithin(at, at + blocks * kBlock, plen);
  const uint64_t whole = left / kBlock;
  const uint64_t partial = left % kBlock;  // of the block the payload ends in
  if (!partial) {
    if (whole) cipher.decrypt(in, payload, whole);
    return left;
  }
  SecretArray<Byte, kBlock> block;
  const AesSpan spans[] = {{in, payload, whole},
                           {in + whole * kBlock, block.data(), 1}};
  cipher.decrypt(spans, 2);
  copyBytes(payload + whole * kBlock, block.data(), partial);
  return left;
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
// block fits, it is decrypted in the same call as the rest, and the bytes
// it covers past the payload are put back; else openBlocks() decrypts it
// on its own.
void openDirect(const ContainerCipher& cipher, const Byte* container,
                const OpenedHead& head, Byte* payload, uint64_t writable) {
  const uint64_t plen = head.payloadLength;
  writeHeadPayload(head.lengthBlocks(), plen, payload);
  const uint64_t end = payloadEnd(plen);
  const uint64_t blocks = (end - kHeadBytes) / kBlock;
  if (!blocks) return;
  if (writable < end - kPayloadAt) {
    openBlocks(cipher, container + kHeadBytes, kHeadBytes, blocks, plen,
               payload + kHeadPayload);
    return;
  }
  const uint64_t spill = end - kPayloadAt - plen;
  SecretArray<Byte, kBlock> kept;  // the caller's bytes may be secrets too
  copyBytes(kept.data(), payload + plen, spill);
  cipher.decrypt(container + kHeadBytes, payload + kHeadPayload, blocks);
  copyBytes(payload + plen, kept.data(), spill);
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
  const uint64_t writable = std::min(room, end - kPayloadAt);
  if (!rangesOverlap(container, end, payload, writable)) {
    openDirect(cipher, container, head, payload, writable);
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

}  // namespace

void openInto(const ContainerCipher& cipher, const Byte* container,
              const OpenedHead& head, Byte* payload, uint64_t room) {
  writePayload(cipher, container, head, payload, room);
  clearScratchRegisters();
}

}  // namespace quarn::detail
