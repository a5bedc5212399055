// SPDX-License-Identifier: BSD-2-Clause
// Sealing and opening containers (the layout is in container_format.h),
// straight between the caller's buffers. A seal copies the head's first
// eight blocks, which are the same in every container and whose ciphertext
// the key holds, assembles only the two length blocks (the length field and
// the first payload bytes) and the last, partly filled block on the side,
// and encrypts them with the payload's whole blocks in one cipher call. An open
// decrypts the three blocks it reads the head from in one call, then the
// payload's blocks straight into the caller's buffer in one more. When the
// caller's buffers overlap, the work goes through a staging buffer in an order
// that never overwrites input still to be read. The streams share the head, the
// fill, the limits and the payload's blocks with the whole-buffer paths.
#include "container/container.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "kernels/aes/aes_sizes.h"
#include "platform/scratch_registers.h"

namespace quarn::detail {
namespace {

constexpr uint64_t kBlock = kAesBlockBytes;
// The first plaintext block boundary after the header: bytes [148, 160) of
// that block are the first payload bytes.
constexpr uint64_t kHeadBytes = kContainerHeadBytes;        // 160
constexpr uint64_t kHeadPayload = kHeadBytes - kPayloadAt;  // 12
static_assert(QUARN_SEALER_LENGTH_BLOCKS_MAX == kLengthBlocksBytes,
              "the length blocks' public bound");
// The length field of a seal whose length is not known yet: no container
// holds a payload so long, so its bytes open nowhere until the length blocks
// are written again.
constexpr uint64_t kUnknownLengthField = UINT64_MAX;
// Plaintext passes through the staging buffer and the blocks assembled on
// the side, so they are wiped before they are released; a staging buffer is
// no larger than the work at hand, since all of it is wiped.
constexpr uint64_t kStagingBytes = 64 * 1024;
// Up to this many payload bytes an in-place open stages on the stack, so
// that it cannot fail for want of memory.
constexpr uint64_t kStackStagingBytes = 4096;

// Signed distance from one buffer to another, for choosing a safe order.
intptr_t distance(const Byte* from, const Byte* to) {
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(to) -
                               reinterpret_cast<uintptr_t>(from));
}

}  // namespace

bool rangesOverlap(const Byte* a, uint64_t aLen, const Byte* b, uint64_t bLen) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return aLen && bLen && x < y + bLen && y < x + aLen;
}

// ---- The cipher of one call ----

void ContainerCipher::encrypt(const Byte* in, Byte* out,
                              uint64_t blocks) const {
  const AesSpan span = {in, out, blocks};
  encrypt(&span, 1);
}

void ContainerCipher::decrypt(const Byte* in, Byte* out,
                              uint64_t blocks) const {
  const AesSpan span = {in, out, blocks};
  decrypt(&span, 1);
}

void ContainerCipher::encrypt(const AesSpan* spans, size_t count) const {
  keys_.kernels->ecbEncryptSpans(keys_.spanKeys(), kAes128Rounds, spans, count);
}

void ContainerCipher::decrypt(const AesSpan* spans, size_t count) const {
  keys_.kernels->ecbDecryptSpans(keys_.spanKeys(), kAes128Rounds, spans, count);
}

// ---- Lengths ----

namespace {

uint64_t wholeBlocksUp(uint64_t bytes) {
  return (bytes + kBlock - 1) / kBlock * kBlock;
}

uint64_t wholeBlocksDown(uint64_t bytes) { return bytes / kBlock * kBlock; }

}  // namespace

uint64_t containerLength(uint64_t n) { return wholeBlocksUp(kPayloadAt + n); }

bool plausibleContainerLength(uint64_t len) {
  return len % kBlock == 0 && len >= kHeadBytes && len <= kMaxContainer;
}

void requireVectorContainerLength(uint64_t len) {
  if (len >= kMaxContainer + kBlock)
    throw std::length_error("container of 2^32 bytes or more is too long");
  if (len % kBlock != 0)
    throw std::length_error("Plaintext length must be divisible by 16");
}

// ---- Sealing ----

namespace {

// The 8 bytes of the length field for an n-byte payload.
void writeLengthField(uint64_t n, Byte* field) {
  for (uint64_t i = 0; i < kPayloadAt - kLengthFieldAt; ++i)
    field[i] = static_cast<Byte>(n >> (8 * i));
}

// The first 148 plaintext bytes of the container of an n-byte payload.
void writeHeader(uint64_t n, Byte* out) {
  std::memcpy(out, kHeaderTemplate.bytes, kLengthFieldAt);
  writeLengthField(n, out + kLengthFieldAt);
}

// Runs of at most 16 bytes, the head's payload bytes and the last block's,
// go through one or two overlapping moves of the widest word that fits:
// a call into the C library would cost more than the move.
constexpr uint64_t kShortRunBytes = 16;

template <class Word>
void storeWordsAtEnds(Byte* to, uint64_t n, Word first, Word last) {
  std::memcpy(to, &first, sizeof first);
  std::memcpy(to + n - sizeof last, &last, sizeof last);
}

template <class Word>
Word wordAt(const Byte* from) {
  Word w;
  std::memcpy(&w, from, sizeof w);
  return w;
}

void copyShortRun(Byte* to, const Byte* from, uint64_t n) {
  if (n >= 8)
    storeWordsAtEnds(to, n, wordAt<uint64_t>(from),
                     wordAt<uint64_t>(from + n - 8));
  else if (n >= 4)
    storeWordsAtEnds(to, n, wordAt<uint32_t>(from),
                     wordAt<uint32_t>(from + n - 4));
  else if (n >= 2)
    storeWordsAtEnds(to, n, wordAt<uint16_t>(from),
                     wordAt<uint16_t>(from + n - 2));
  else if (n == 1)
    *to = *from;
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

constexpr FillRun kFillRun = fillRun();

void writeFill(Byte* out, uint64_t n) {
  if (n > kShortRunBytes)
    std::memset(out, kFill, n);
  else
    copyShortRun(out, kFillRun.bytes, n);
}

// memcpy for a length the compiler knows little about. Where it can bound a
// length (a small container's, say), GCC expands memcpy inline as REP MOVSQ,
// whose start-up costs more than the C library's vector copy of a
// kilobyte; an empty asm that claims to change the length hides the bound.
// An empty copy is allowed a null source, as the callers' empty inputs are.
void copyBytes(Byte* to, const Byte* from, uint64_t n) {
  if (n <= kShortRunBytes) {
    copyShortRun(to, from, n);
    return;
  }
  __asm__("" : "+r"(n));
  std::memcpy(to, from, n);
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

// ---- Opening ----

namespace {

// What a decrypted head says.
struct HeaderFields {
  bool tagMatches;
  uint64_t payloadLength;
};

// From the plaintext of the first block and of the length blocks.
HeaderFields readHeader(const Byte* firstBlock, const Byte* lengthBlocks) {
  const Byte* field = lengthBlocks + (kLengthFieldAt - kLengthBlocksAt);
  uint64_t plen = 0;
  for (int i = 7; i >= 0; --i) plen = plen << 8 | field[i];
  return {std::memcmp(firstBlock, kVersionTag, kTagBytes) == 0, plen};
}

// Whether a container of containerLen bytes (at least 148) holds the
// payload length its head gives.
bool holdsPayload(uint64_t containerLen, uint64_t plen) {
  return plen <= containerLen - kPayloadAt;
}

// The payload bytes among the first 160 plaintext bytes, the end of the
// length blocks, go to payload.
void writeHeadPayload(const Byte* lengthBlocks, uint64_t plen, Byte* payload) {
  copyBytes(payload, lengthBlocks + (kPayloadAt - kLengthBlocksAt),
            std::min(plen, kHeadPayload));
}

// The payload bytes among plaintext bytes [from, to), from >= 148.
uint64_t payloadBytesWithin(uint64_t from, uint64_t to, uint64_t plen) {
  const uint64_t end = std::min(to, kPayloadAt + plen);
  return end > from ? end - from : 0;
}

// Decrypts `blocks` whole blocks of container bytes at `in`, which hold
// plaintext bytes from `at` on (at >= 160, a multiple of 16), and writes the
// payload bytes among them to `payload`; returns their number. Blocks past
// the payload's end are not decrypted.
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

// Plaintext bytes [kHeadBytes, end) hold the rest of the payload.
uint64_t payloadEnd(uint64_t plen) {
  return std::max(kHeadBytes, wholeBlocksUp(kPayloadAt + plen));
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

}  // namespace

void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head) {
  Byte* blocks = head.blocks.data();
  std::memcpy(blocks, container, kBlock);
  std::memcpy(blocks + kBlock, container + kLengthBlocksAt, kLengthBlocksBytes);
  cipher.decrypt(blocks, blocks, head.blocks.size() / kBlock);
  const HeaderFields fields =
      readHeader(head.firstBlock(), head.lengthBlocks());
  head.payloadLength = fields.payloadLength;
  head.valid =
      fields.tagMatches && holdsPayload(containerLen, fields.payloadLength);
}

namespace {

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

// ---- Sealing in pieces ----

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

// ---- Opening in pieces ----

bool OpenStream::accepts(const ContainerCipher& cipher, const Byte* in,
                         uint64_t len, uint64_t& payloadBytes) const {
  if (len > kMaxContainer - consumed_) return false;  // no container so long
  const uint64_t decryptedAfter = wholeBlocksDown(consumed_ + len);
  uint64_t plen = payloadLength_;
  uint64_t from = consumed_ - pendingBytes_;  // the first block still to come
  if (!headKnown_) {
    if (decryptedAfter < kHeadBytes) {
      payloadBytes = 0;
      return true;
    }
    SecretArray<Byte, kHeadBytes> head;
    std::memcpy(head.data(), pending_.data(), pendingBytes_);
    std::memcpy(head.data() + pendingBytes_, in, kHeadBytes - pendingBytes_);
    cipher.decrypt(head.data(), head.data(), kHeadBytes / kBlock);
    const HeaderFields fields =
        readHeader(head.data(), head.data() + kLengthBlocksAt);
    if (!fields.tagMatches ||
        !holdsPayload(kMaxContainer, fields.payloadLength))
      return false;
    plen = fields.payloadLength;
    from = kPayloadAt;
  }
  payloadBytes = payloadBytesWithin(from, decryptedAfter, plen);
  return true;
}

uint64_t OpenStream::update(const ContainerCipher& cipher, const Byte* in,
                            uint64_t len, Byte* out) {
  uint64_t written = 0;
  const uint64_t pendingRoom =
      headKnown_ ? kBlock - pendingBytes_ : kHeadBytes - pendingBytes_;
  if (pendingBytes_ || !headKnown_) {
    const uint64_t take = std::min(len, pendingRoom);
    copyBytes(pending_.data() + pendingBytes_, in, take);
    pendingBytes_ += take, consumed_ += take, in += take, len -= take;
    if (take < pendingRoom) return 0;  // the piece ended within it
    if (!headKnown_) {
      cipher.decrypt(pending_.data(), pending_.data(), kHeadBytes / kBlock);
      const Byte* lengthBlocks = pending_.data() + kLengthBlocksAt;
      payloadLength_ = readHeader(pending_.data(), lengthBlocks).payloadLength;
      headKnown_ = true;
      writeHeadPayload(lengthBlocks, payloadLength_, out);
      written = std::min(payloadLength_, kHeadPayload);
      secureWipe(pending_.data(), kHeadBytes);  // the head's plaintext
    } else {
      written = openBlocks(cipher, pending_.data(), consumed_ - kBlock, 1,
                           payloadLength_, out);
    }
    pendingBytes_ = 0;
  }
  const uint64_t direct = wholeBlocksDown(len);
  written += openBlocks(cipher, in, consumed_, direct / kBlock, payloadLength_,
                        out + written);
  consumed_ += len;
  pendingBytes_ = len - direct;
  copyBytes(pending_.data(), in + direct, pendingBytes_);
  return written;
}

bool OpenStream::complete() const {
  return headKnown_ && pendingBytes_ == 0 &&
         holdsPayload(consumed_, payloadLength_);
}

}  // namespace quarn::detail
