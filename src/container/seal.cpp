// SPDX-License-Identifier: BSD-2-Clause
// A seal copies the head's first eight blocks, which are the same in every
// container and whose ciphertext the key holds, assembles only the two
// length blocks (the length field and the first payload bytes) and the last,
// partly filled block on the side, and encrypts them with the payload's whole
// blocks in one cipher call. When the caller's buffers overlap, the work goes
// through a staging buffer in an order that never overwrites input still to
// be read.
#include "container/seal.h"

#include <algorithm>
#include <cstring>

#include "container/container_lengths.h"
#include "container/container_plaintext.h"
#include "platform/byte_ranges.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

// Encrypts plaintext bytes [at, at + len) into out + at through a staging
// buffer (len a multiple of 16, at most the buffer's size).
void sealStaged(const ContainerCipher& cipher, const SealPlaintext& plain,
                uint64_t at, uint64_t len, Byte* staging, Byte* out) {
  plain.copy(at, len, staging);
  cipher.encrypt(staging, staging, len / kBlock);
  std::memcpy(out + at, staging, len);
}

// Separate buffers, in one cipher call. The head's constant blocks are
// copied from the key's, its length blocks and the last, partly filled
// block are assembled on the side, and the whole blocks of payload between
// them go straight from the caller's input to its output.
void sealDirect(const ContainerCipher& cipher, const SealPlaintext& plain,
                const Byte* payload, uint64_t n, Byte* out) {
  const uint64_t total = plain.length();
  std::memcpy(out, cipher.constantHead(), kConstantHeadBytes);
  SecretArray<Byte, kLengthBlocksBytes + kBlock> edges;
  plain.copyLengthBlocks(edges.data());
  AesSpan spans[3] = {
      {edges.data(), out + kLengthBlocksAt, kLengthBlocksBytes / kBlock}};
  size_t count = 1;
  if (total > kHeadBytes) {
    const uint64_t wholeEnd = wholeBlocksDown(kPayloadAt + n);
    spans[count++] = {payload + kHeadPayload, out + kHeadBytes,
                      (wholeEnd - kHeadBytes) / kBlock};
    if (wholeEnd < total) {
      Byte* last = edges.data() + kLengthBlocksBytes;
      plain.copy(wholeEnd, kBlock, last);
      spans[count++] = {last, out + wholeEnd, 1};
    }
  }
  cipher.encrypt(spans, count);
}

// Overlapping buffers: when the output lies at most 148 bytes before the
// input (or anywhere after it), writing from the end backwards only
// overwrites input already used; otherwise writing forwards does.
void sealOverlapping(const ContainerCipher& cipher, const SealPlaintext& plain,
                     const Byte* payload, Byte* out, Byte* staging) {
  const uint64_t total = plain.length();
  const bool backwards =
      distance(payload, out) >= -static_cast<intptr_t>(kPayloadAt);
  const uint64_t chunks = (total + kStagingBytes - 1) / kStagingBytes;
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t c = backwards ? chunks - 1 - i : i;
    const uint64_t at = c * kStagingBytes;
    sealStaged(cipher, plain, at, std::min(kStagingBytes, total - at), staging,
               out);
  }
}

}  // namespace

void sealInto(const ContainerCipher& cipher, const Byte* payload, uint64_t n,
              Byte* out) {
  const SealPlaintext plain(payload, n);
  if (!rangesOverlap(payload, n, out, plain.length())) {
    sealDirect(cipher, plain, payload, n, out);
    return;
  }
  SecretBuffer staging(std::min(kStagingBytes, plain.length()));
  sealOverlapping(cipher, plain, payload, out, staging.data());
}

}  // namespace quarn::detail
