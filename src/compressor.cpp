// Sealed image containers: the format, the seal and open operations behind
// the C entry points, and the library key.
//
// Plaintext layout of a container for an n-byte payload, L bytes in all (the
// smallest multiple of 16 that holds 148 + n):
//   [0, 3)        "v03"
//   [3, 140)      origin block, ignored when opening
//   [140, 148)    n, 64-bit little-endian
//   [148, 148+n)  payload
//   [148+n, L)    fill, 0x30
// encrypted with AES-128 in ECB mode under the library key.
//
// Seal and open stream straight between the caller's buffers: only the first
// block that holds payload bytes (block 9, after the header and the length
// field) and the last, partly filled block are assembled on the side. When
// the caller's buffers overlap, the work goes through a small staging buffer
// in an order that never overwrites input still to be read.
#include "compressor.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <stdexcept>

#include "aes_internal.h"
#include "key_file.h"

// The statuses are declared `const int`; see compressor.h.
#pragma GCC diagnostic ignored "-Wignored-qualifiers"

using quarn::detail::AesBlockKernel;
using quarn::detail::AesKernels;
using quarn::detail::SecretBuffer;
using quarn::detail::secureWipe;

namespace {

constexpr uint64_t kBlock = 16;
constexpr uint64_t kKeyBytes = 16;
constexpr uint64_t kTagBytes = 3;
constexpr uint64_t kLengthFieldAt = 140;
constexpr uint64_t kPayloadAt = QUARN_CONTAINER_OVERHEAD;  // 148
// The first plaintext block boundary after the header: bytes [148, 160) of
// that block are the first payload bytes.
constexpr uint64_t kHeadBytes = QUARN_MIN_CONTAINER;        // 160
constexpr uint64_t kHeadPayload = kHeadBytes - kPayloadAt;  // 12
constexpr uint64_t kMaxContainer = (UINT64_C(1) << 32) - kBlock;
constexpr unsigned char kFill = 0x30;
constexpr char kVersionTag[] = "v03";
// The origin block: a producer tag, then zeros. It is fixed, so equal
// payloads under equal keys seal into identical containers.
constexpr char kOriginTag[] = "quarn 2.0";
constexpr const char* kKeyFileVariable = "QUARN_KEY_FILE";
constexpr size_t kStagingBytes = 64 * 1024;

// Reserving the key's storage up front means installing a key never
// allocates, and its bytes never move.
std::vector<unsigned char> reservedKeyStorage() {
  std::vector<unsigned char> v;
  v.reserve(kKeyBytes);
  return v;
}

}  // namespace

AES aes(AESKeyLength::AES_128);
std::vector<unsigned char> aes_key = reservedKeyStorage();

namespace {
// Constructed after aes_key and so destroyed before it: the key's bytes are
// wiped before its storage goes back at unload.
struct KeyWipeAtExit {
  ~KeyWipeAtExit() { secureWipe(aes_key.data(), aes_key.size()); }
} keyWipeAtExit;
}  // namespace

namespace {

// Guards aes_key: seals and opens read it under a shared lock, key changes
// take it exclusively.
std::shared_mutex& keyMutex() {
  static std::shared_mutex m;
  return m;
}

uint64_t containerLength(uint64_t payload) {
  return (payload + kPayloadAt + kBlock - 1) / kBlock * kBlock;
}

bool rangesOverlap(const Byte* a, uint64_t aLen, const Byte* b, uint64_t bLen) {
  const auto x = reinterpret_cast<uintptr_t>(a);
  const auto y = reinterpret_cast<uintptr_t>(b);
  return aLen && bLen && x < y + bLen && y < x + aLen;
}

// Signed distance from one buffer to another, for choosing a safe order.
intptr_t distance(const Byte* from, const Byte* to) {
  return static_cast<intptr_t>(reinterpret_cast<uintptr_t>(to) -
                               reinterpret_cast<uintptr_t>(from));
}

// Installs a 16-byte key, overwriting the old one in place.
void installKey(const unsigned char* key) {
  std::unique_lock lock(keyMutex());
  aes_key.assign(key, key + kKeyBytes);
}

// Reads the key file named by QUARN_KEY_FILE. Returns false on any problem.
bool readKeyFile(unsigned char key[kKeyBytes]) {
  const char* path = std::getenv(kKeyFileVariable);
  if (!path || !*path) return false;
  return quarn::detail::readKeyFile(path, key, kKeyBytes).status ==
         quarn::detail::KeyFileStatus::Ok;
}

// With no key in place, tries the key file; later calls try again until one
// is in place.
void loadKeyFileIfUnset() {
  std::unique_lock lock(keyMutex());
  if (!aes_key.empty()) return;
  unsigned char key[kKeyBytes];
  if (readKeyFile(key)) aes_key.assign(key, key + kKeyBytes);
  secureWipe(key, sizeof key);
}

// The cipher of one seal or open: the library key expanded for this call
// only, wiped when the call ends.
class CallCipher {
 public:
  CallCipher()
      : kernels_(quarn::detail::activeAesKernels()),
        roundKeys_(AESInternal::roundKeyBytes(aes)) {}

  // Expands the library key; false when there is none.
  bool loadLibraryKey() {
    if (expandUnderLock()) return true;
    loadKeyFileIfUnset();
    return expandUnderLock();
  }

  void encrypt(const Byte* in, Byte* out, uint64_t blocks) const {
    run(kernels_.ecbEncrypt, in, out, blocks);
  }
  void decrypt(const Byte* in, Byte* out, uint64_t blocks) const {
    run(kernels_.ecbDecrypt, in, out, blocks);
  }

 private:
  bool expandUnderLock() {
    std::shared_lock lock(keyMutex());
    if (aes_key.size() != kKeyBytes) return false;
    kernels_.expandKey(aes_key.data(), AESInternal::keyWords(aes),
                       roundKeys_.data());
    return true;
  }

  void run(AesBlockKernel kernel, const Byte* in, Byte* out,
           uint64_t blocks) const {
    unsigned char unusedChain[kBlock];
    kernel(roundKeys_.data(), AESInternal::rounds(aes), unusedChain, in, out,
           blocks);
  }

  const AesKernels& kernels_;
  mutable SecretBuffer roundKeys_;
};

// ---- Sealing ----

// The plaintext of the container for one payload, produced piecewise.
class SealPlaintext {
 public:
  SealPlaintext(const Byte* payload, uint64_t n)
      : payload_(payload), n_(n), length_(containerLength(n)) {
    std::memset(header_, 0, sizeof header_);
    std::memcpy(header_, kVersionTag, kTagBytes);
    std::memcpy(header_ + kTagBytes, kOriginTag, sizeof kOriginTag - 1);
    for (int i = 0; i < 8; ++i)
      header_[kLengthFieldAt + i] = static_cast<Byte>(n >> (8 * i));
  }

  uint64_t length() const { return length_; }

  // Writes plaintext bytes [at, at + len) to out.
  void copy(uint64_t at, uint64_t len, Byte* out) const {
    const uint64_t end = at + len;
    if (at < kPayloadAt) {
      const uint64_t k = std::min(end, kPayloadAt) - at;
      std::memcpy(out, header_ + at, k);
      out += k, at += k;
    }
    if (at < kPayloadAt + n_ && at < end) {
      const uint64_t k = std::min(end, kPayloadAt + n_) - at;
      std::memcpy(out, payload_ + (at - kPayloadAt), k);
      out += k, at += k;
    }
    if (at < end) std::memset(out, kFill, end - at);
  }

 private:
  const Byte* payload_;
  uint64_t n_;
  uint64_t length_;
  Byte header_[kPayloadAt];
};

// Encrypts plaintext bytes [at, at + len) into out + at through a staging
// buffer (len a multiple of 16, at most the buffer's size).
void sealStaged(const CallCipher& cipher, const SealPlaintext& plain,
                uint64_t at, uint64_t len, Byte* staging, Byte* out) {
  plain.copy(at, len, staging);
  cipher.encrypt(staging, staging, len / kBlock);
  std::memcpy(out + at, staging, len);
}

// Non-overlapping buffers: the whole blocks of payload go straight from the
// caller's input to its output.
void sealDirect(const CallCipher& cipher, const SealPlaintext& plain,
                const Byte* payload, uint64_t n, Byte* out) {
  Byte block[kHeadBytes];
  sealStaged(cipher, plain, 0, kHeadBytes, block, out);
  const uint64_t middle = n > kHeadPayload ? (n - kHeadPayload) / kBlock : 0;
  if (middle) cipher.encrypt(payload + kHeadPayload, out + kHeadBytes, middle);
  const uint64_t tailAt = kHeadBytes + middle * kBlock;
  if (tailAt < plain.length())
    sealStaged(cipher, plain, tailAt, kBlock, block, out);
}

// Overlapping buffers: when the output lies at most 148 bytes before the
// input (or anywhere after it), writing from the end backwards only
// overwrites input already used; otherwise writing forwards does.
void sealOverlapping(const CallCipher& cipher, const SealPlaintext& plain,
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

// Seals into a buffer of containerLength(n) bytes.
void sealInto(const CallCipher& cipher, const Byte* payload, uint64_t n,
              Byte* out) {
  const SealPlaintext plain(payload, n);
  if (!rangesOverlap(payload, n, out, plain.length())) {
    sealDirect(cipher, plain, payload, n, out);
    return;
  }
  std::unique_ptr<Byte[]> staging(new Byte[kStagingBytes]);
  sealOverlapping(cipher, plain, payload, out, staging.get());
}

// ---- Opening ----

// What the first ten blocks of a container say, once decrypted.
struct OpenedHead {
  bool valid = false;
  uint64_t payloadLength = 0;
  Byte plaintext[kHeadBytes];
};

// A container's length is checked before any key or memory is needed.
bool plausibleContainerLength(uint64_t len) {
  return len % kBlock == 0 && len >= kHeadBytes && len <= kMaxContainer;
}

void openHead(const CallCipher& cipher, const Byte* container,
              uint64_t containerLen, OpenedHead& head) {
  cipher.decrypt(container, head.plaintext, kHeadBytes / kBlock);
  uint64_t plen = 0;
  for (int i = 7; i >= 0; --i)
    plen = plen << 8 | head.plaintext[kLengthFieldAt + i];
  head.payloadLength = plen;
  head.valid = std::memcmp(head.plaintext, kVersionTag, kTagBytes) == 0 &&
               plen <= containerLen - kPayloadAt;
}

// Decrypts container bytes [at, at + len) through the staging buffer and
// writes the payload bytes among them (those before `plen`) to `payload`.
void openStaged(const CallCipher& cipher, const Byte* container, uint64_t at,
                uint64_t len, uint64_t plen, Byte* staging, Byte* payload) {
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

void openDirect(const CallCipher& cipher, const Byte* container,
                const OpenedHead& head, Byte* payload) {
  writeHeadPayload(head, payload);
  const uint64_t plen = head.payloadLength;
  if (plen <= kHeadPayload) return;
  const uint64_t middle = (plen - kHeadPayload) / kBlock;
  cipher.decrypt(container + kHeadBytes, payload + kHeadPayload, middle);
  const uint64_t tailAt = kHeadBytes + middle * kBlock;
  if (tailAt < payloadEnd(plen)) {
    Byte block[kBlock];
    openStaged(cipher, container, tailAt, kBlock, plen, block, payload);
  }
}

// Overlapping buffers: with the output at most 148 bytes after the input (or
// anywhere before it), writing forwards only overwrites container bytes
// already read; otherwise writing backwards does.
void openOverlapping(const CallCipher& cipher, const Byte* container,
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

void openInto(const CallCipher& cipher, const Byte* container,
              const OpenedHead& head, Byte* payload) {
  const uint64_t end = payloadEnd(head.payloadLength);
  if (!rangesOverlap(container, end, payload, head.payloadLength)) {
    openDirect(cipher, container, head, payload);
    return;
  }
  std::unique_ptr<Byte[]> staging(new Byte[kStagingBytes]);
  openOverlapping(cipher, container, head, payload, staging.get());
}

}  // namespace

// ---- The entry points ----

const int compress_image(Byte* pixels, uint64_t inlen,
                         std::vector<unsigned char>& out_data) {
  if (inlen > QUARN_MAX_PAYLOAD) return QUARN_TOO_LARGE;
  CallCipher cipher;
  if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
  std::vector<unsigned char> container(containerLength(inlen));
  sealInto(cipher, pixels, inlen, container.data());
  out_data.swap(container);
  return QUARN_OK;
}

const int decompress_image(std::vector<unsigned char> compressed,
                           std::vector<unsigned char>& pixels) {
  const uint64_t len = compressed.size();
  if (len >= kMaxContainer + kBlock)
    throw std::length_error("container of 2^32 bytes or more is too long");
  AESInternal::CheckLength(aes, static_cast<unsigned int>(len));
  if (!plausibleContainerLength(len)) return QUARN_REJECTED;
  CallCipher cipher;
  if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
  OpenedHead head;
  openHead(cipher, compressed.data(), len, head);
  if (!head.valid) return QUARN_REJECTED;
  const size_t before = pixels.size();
  pixels.resize(before + head.payloadLength);
  openInto(cipher, compressed.data(), head, pixels.data() + before);
  return QUARN_OK;
}

const int set_library_key(std::vector<unsigned char> key) {
  const int status = c_set_library_key(key.data(), key.size());
  secureWipe(key.data(), key.size());
  return status;
}

void toLowerString(char* s) {
  for (; *s; ++s)
    *s = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
}

// The C entry points let no exception through: the only thing that can
// throw beneath them is an allocation.

const int c_compress_image(Byte* pixels, uint64_t inlen, Byte* compressed,
                           uint64_t& outlen) {
  if (inlen > QUARN_MAX_PAYLOAD) return QUARN_TOO_LARGE;
  try {
    CallCipher cipher;
    if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
    sealInto(cipher, pixels, inlen, compressed);
    outlen = containerLength(inlen);
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

const int c_decompress_image(Byte* compressed, uint64_t compressedlen,
                             Byte* outdata, uint64_t& outlen) {
  if (!plausibleContainerLength(compressedlen)) return QUARN_REJECTED;
  try {
    CallCipher cipher;
    if (!cipher.loadLibraryKey()) return QUARN_NO_KEY;
    OpenedHead head;
    openHead(cipher, compressed, compressedlen, head);
    if (!head.valid) return QUARN_REJECTED;
    openInto(cipher, compressed, head, outdata);
    outlen = head.payloadLength;
    return QUARN_OK;
  } catch (...) {
    return QUARN_OUT_OF_MEMORY;
  }
}

const int c_set_library_key(const Byte* key, uint64_t keylen) {
  if (!key || keylen != kKeyBytes) return QUARN_BAD_KEY_LENGTH;
  installKey(key);
  return QUARN_OK;
}
