// Sealing and opening containers (the layout is in container.h). Above
// kSmallContainerBytes, seal and open stream straight between the caller's
// buffers: only the first ten blocks (the header, the length field and the
// first payload bytes) and the last, partly filled block are assembled on
// the side. A small container takes one cipher call each way instead: it is
// sealed in the caller's output buffer and opened whole into OpenedHead.
// When the caller's buffers overlap, the work goes through a staging buffer
// in an order that never overwrites input still to be read.
#include "container.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "aes/aes_sizes.h"
#include "dispatch/active_kernels.h"
#include "library_key.h"
#include "platform/scratch_registers.h"

namespace quarn::detail {
namespace {

constexpr uint64_t kBlock = kAesBlockBytes;
constexpr uint64_t kTagBytes = 3;
constexpr uint64_t kLengthFieldAt = 140;
constexpr uint64_t kPayloadAt = QUARN_CONTAINER_OVERHEAD;  // 148
// The first plaintext block boundary after the header: bytes [148, 160) of
// that block are the first payload bytes.
constexpr uint64_t kHeadBytes = kContainerHeadBytes;        // 160
constexpr uint64_t kHeadPayload = kHeadBytes - kPayloadAt;  // 12
constexpr uint64_t kMaxContainer = (UINT64_C(1) << 32) - kBlock;
constexpr unsigned char kFill = 0x30;
constexpr char kVersionTag[] = "v03";
// The origin block: a producer tag, then zeros. It is fixed, so equal
// payloads under equal keys seal into identical containers.
constexpr char kOriginTag[] = "quarn 2.0";
// Plaintext passes through the staging buffer and the blocks assembled on
// the side, so they are wiped before they are released; a staging buffer is
// no larger than the work at hand, since all of it is wiped.
constexpr uint64_t kStagingBytes = 64 * 1024;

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

ContainerCipher::ContainerCipher() : kernels_(activeAesKernels()) {}

bool ContainerCipher::loadLibraryKey() { return key_.acquire(); }

void ContainerCipher::encrypt(const Byte* in, Byte* out,
                              uint64_t blocks) const {
  unsigned char unusedChain[kBlock];
  kernels_.ecbEncrypt(key_.schedule(), kAes128Rounds, unusedChain, in, out,
                      blocks);
}

void ContainerCipher::decrypt(const Byte* in, Byte* out,
                              uint64_t blocks) const {
  unsigned char unusedChain[kBlock];
  kernels_.ecbDecrypt(key_.schedule(), kAes128Rounds, unusedChain, in, out,
                      blocks);
}

// ---- Lengths ----

uint64_t containerLength(uint64_t n) {
  return (n + kPayloadAt + kBlock - 1) / kBlock * kBlock;
}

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

// The container header with its length field still zero.
struct HeaderTemplate {
  Byte bytes[kPayloadAt];
};

constexpr HeaderTemplate headerTemplate() {
  HeaderTemplate h{};
  for (uint64_t i = 0; i < kTagBytes; ++i) h.bytes[i] = kVersionTag[i];
  for (uint64_t i = 0; i + 1 < sizeof kOriginTag; ++i)
    h.bytes[kTagBytes + i] = kOriginTag[i];
  return h;
}

constexpr HeaderTemplate kHeaderTemplate = headerTemplate();

// memcpy for a length the compiler knows little about. Where it can bound a
// length (a small container's, say), GCC expands memcpy inline as REP MOVSQ,
// whose start-up costs more than the C library's vector copy of a
// kilobyte; an empty asm that claims to change the length hides the bound.
void copyBytes(Byte* to, const Byte* from, uint64_t n) {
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
      std::memcpy(out, kHeaderTemplate.bytes, kPayloadAt);
      for (uint64_t i = kLengthFieldAt; i < kPayloadAt; ++i)
        out[i] = static_cast<Byte>(n_ >> (8 * (i - kLengthFieldAt)));
      out += kPayloadAt, at += kPayloadAt;
    }
    if (at < kPayloadAt + n_ && at < end) {
      const uint64_t k = std::min(end, kPayloadAt + n_) - at;
      copyBytes(out, payload_ + (at - kPayloadAt), k);
      out += k, at += k;
    }
    if (at < end) std::memset(out, kFill, end - at);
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

// Separate buffers. A small container's plaintext is assembled where its
// ciphertext goes and encrypted there. In a larger one the whole blocks of
// payload go straight from the caller's input to its output.
void sealDirect(const ContainerCipher& cipher, const SealPlaintext& plain,
                const Byte* payload, uint64_t n, Byte* out) {
  if (plain.length() <= kSmallContainerBytes) {
    plain.copy(0, plain.length(), out);
    cipher.encrypt(out, out, plain.length() / kBlock);
    return;
  }
  SecretArray<Byte, kHeadBytes> block;
  sealStaged(cipher, plain, 0, kHeadBytes, block.data(), out);
  const uint64_t middle = n > kHeadPayload ? (n - kHeadPayload) / kBlock : 0;
  if (middle) cipher.encrypt(payload + kHeadPayload, out + kHeadBytes, middle);
  const uint64_t tailAt = kHeadBytes + middle * kBlock;
  if (tailAt < plain.length())
    sealStaged(cipher, plain, tailAt, kBlock, block.data(), out);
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

// Decrypts container bytes [at, at + len) through the staging buffer and
// writes the payload bytes among them (those before `plen`) to `payload`.
void openStaged(const ContainerCipher& cipher, const Byte* container,
                uint64_t at, uint64_t len, uint64_t plen, Byte* staging,
                Byte* payload) {
  std::memcpy(staging, container + at, len);
  cipher.decrypt(staging, staging, len / kBlock);
  const uint64_t first = at - kPayloadAt;
  if (first < plen)
    std::memcpy(payload + first, staging, std::min(len, plen - first));
}

void writeHeadPayload(const OpenedHead& head, Byte* payload) {
  const uint64_t n = std::min(head.payloadLength, kHeadPayload);
  if (n) std::memcpy(payload, head.plaintext + kPayloadAt, n);
}

// Plaintext bytes [kHeadBytes, end) hold the rest of the payload.
uint64_t payloadEnd(uint64_t plen) {
  return std::max(kHeadBytes,
                  (kPayloadAt + plen + kBlock - 1) / kBlock * kBlock);
}

// The payload goes on past the head.
void openDirect(const ContainerCipher& cipher, const Byte* container,
                const OpenedHead& head, Byte* payload) {
  writeHeadPayload(head, payload);
  const uint64_t plen = head.payloadLength;
  const uint64_t middle = (plen - kHeadPayload) / kBlock;
  cipher.decrypt(container + kHeadBytes, payload + kHeadPayload, middle);
  const uint64_t tailAt = kHeadBytes + middle * kBlock;
  if (tailAt < payloadEnd(plen)) {
    SecretArray<Byte, kBlock> block;
    openStaged(cipher, container, tailAt, kBlock, plen, block.data(), payload);
  }
}

// Overlapping buffers: with the output at most 148 bytes after the input (or
// anywhere before it), writing forwards only overwrites container bytes
// already read; otherwise writing backwards does.
void openOverlapping(const ContainerCipher& cipher, const Byte* container,
                     const OpenedHead& head, Byte* payload, Byte* staging) {
  const uint64_t end = payloadEnd(head.payloadLength);
  const uint64_t chunks =
      (end - kHeadBytes + kStagingBytes - 1) / kStagingBytes;
  const bool forwards =
      distance(container, payload) <= static_cast<intptr_t>(kPayloadAt);
  if (forwards) writeHeadPayload(head, payload);
  for (uint64_t i = 0; i < chunks; ++i) {
    const uint64_t c = forwards ? i : chunks - 1 - i;
    const uint64_t at = kHeadBytes + c * kStagingBytes;
    openStaged(cipher, container, at, std::min(kStagingBytes, end - at),
               head.payloadLength, staging, payload);
  }
  if (!forwards) writeHeadPayload(head, payload);
}

}  // namespace

void openHead(const ContainerCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head) {
  const uint64_t len =
      containerLen <= kSmallContainerBytes ? containerLen : kHeadBytes;
  cipher.decrypt(container, head.plaintext, len / kBlock);
  head.decryptedBytes = len;
  uint64_t plen = 0;
  for (int i = 7; i >= 0; --i)
    plen = plen << 8 | head.plaintext[kLengthFieldAt + i];
  head.payloadLength = plen;
  head.valid = std::memcmp(head.plaintext, kVersionTag, kTagBytes) == 0 &&
               plen <= containerLen - kPayloadAt;
}

namespace {

void writePayload(const ContainerCipher& cipher, const Byte* container,
                  const OpenedHead& head, Byte* payload) {
  const uint64_t end = payloadEnd(head.payloadLength);
  if (end <= head.decryptedBytes) {  // the whole payload is decrypted
    const uint64_t plen = head.payloadLength;
    if (plen) std::memcpy(payload, head.plaintext + kPayloadAt, plen);
    return;
  }
  if (!rangesOverlap(container, end, payload, head.payloadLength)) {
    openDirect(cipher, container, head, payload);
    return;
  }
  SecretBuffer staging(std::min(kStagingBytes, end - kHeadBytes));
  openOverlapping(cipher, container, head, payload, staging.data());
}

}  // namespace

void openInto(const ContainerCipher& cipher, const Byte* container,
              const OpenedHead& head, Byte* payload) {
  writePayload(cipher, container, head, payload);
  clearVectorRegisters();
}

}  // namespace quarn::detail
