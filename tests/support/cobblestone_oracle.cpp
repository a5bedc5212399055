// SPDX-License-Identifier: BSD-2-Clause
// The authenticated-container oracle on OpenSSL: see cobblestone_oracle.h.
#include "cobblestone_oracle.h"

#include <stdexcept>

#ifdef QUARN_TEST_HAVE_OPENSSL
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <memory>
#include <string>

namespace quarn_test::cobblestone {
namespace {

// As an array it keeps its terminating NUL, and deriveKeys feeds that byte to the derivation as
// the 0x00 between label and salt. Holding the label as a pointer or a trimmed string would change
// every derived byte.
constexpr char kInfoPrefix[] =
    "c2sp.org/chunked-encryption@v1+AEAD_AES_128_GCM";
constexpr size_t kNonceBytes = 12;
// 16 + 12 + 32 = 60, which fits in one 64-byte SHA-512 output, so deriving the keys takes a single
// HMAC round.
constexpr size_t kDerivedBytes = kKeyBytes + kNonceBytes + kCommitmentBytes;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Throwing keeps a failed library call apart from a tag that does not match, which openChunk
// reports by returning false.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("OpenSSL: ") + what);
}

Bytes hmac(const EVP_MD* md, const Bytes& key, const Bytes& message) {
  Bytes mac(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  require(HMAC(md, key.data(), static_cast<int>(key.size()), message.data(),
               message.size(), mac.data(), &n) != nullptr,
          "HMAC");
  // The buffer starts at the largest digest size; n is what was really written, 64 for SHA-512 or
  // 32 for SHA-256.
  mac.resize(n);
  return mac;
}

// The nonce of chunk `index`: the base with the index, as a 12-byte
// big-endian number, XORed in.
Bytes chunkNonce(const Bytes& base, uint64_t index) {
  Bytes nonce = base;
  // Only the last 8 bytes can change; the first 4 stay the base's. Index 258 (0x0102) XORs 0x02
  // into byte 11 and 0x01 into byte 10.
  for (size_t i = 0; i < 8; ++i)
    nonce[kNonceBytes - 1 - i] ^= static_cast<unsigned char>(index >> (8 * i));
  return nonce;
}

// Each chunk gets a context of its own, since the nonce differs per chunk. No IV length is set
// because GCM's default is the 12 bytes used here, and no associated data is ever fed in.
CipherContext gcmContext(const DerivedKeys& keys, uint64_t index,
                         bool encrypt) {
  CipherContext c(EVP_CIPHER_CTX_new());
  require(c != nullptr, "EVP_CIPHER_CTX_new");
  const Bytes nonce = chunkNonce(keys.baseNonce, index);
  require(EVP_CipherInit_ex(c.get(), EVP_aes_128_gcm(), nullptr,
                            keys.aeadKey.data(), nonce.data(),
                            encrypt ? 1 : 0) == 1,
          "EVP_CipherInit_ex");
  return c;
}

// Chunk `index`'s ciphertext and tag, appended to `out`.
void sealChunk(const DerivedKeys& keys, uint64_t index,
               const unsigned char* plain, size_t n, Bytes& out) {
  CipherContext c = gcmContext(keys, index, true);
  const size_t at = out.size();
  // Growing `out` may move its storage, so the pointers below are taken from it afterwards, by
  // offset.
  out.resize(at + n + kTagBytes);
  int written = 0;
  require(EVP_EncryptUpdate(c.get(), out.data() + at, &written, plain,
                            static_cast<int>(n)) == 1,
          "EVP_EncryptUpdate");
  // GCM leaves no bytes for this step to write, but the tag exists only once it has run. It also
  // resets `written`, which is why the tag's place is reckoned from n.
  require(
      EVP_EncryptFinal_ex(c.get(), out.data() + at + written, &written) == 1,
      "EVP_EncryptFinal_ex");
  require(EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                              out.data() + at + n) == 1,
          "EVP_CTRL_GCM_GET_TAG");
}

// Chunk `index` of n ciphertext bytes followed by its tag, its plaintext
// appended to `out`; false when the tag does not match.
bool openChunk(const DerivedKeys& keys, uint64_t index,
               const unsigned char* sealed, size_t n, Bytes& out) {
  CipherContext c = gcmContext(keys, index, false);
  Bytes tag(sealed + n, sealed + n + kTagBytes);
  Bytes plain(n + kTagBytes);
  int written = 0;
  require(EVP_DecryptUpdate(c.get(), plain.data(), &written, sealed,
                            static_cast<int>(n)) == 1,
          "EVP_DecryptUpdate");
  // The expected tag has to be set before the final step, which does the comparison; until then
  // the bytes in `plain` are unauthenticated.
  require(EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                              tag.data()) == 1,
          "EVP_CTRL_GCM_SET_TAG");
  if (EVP_DecryptFinal_ex(c.get(), plain.data() + written, &written) != 1)
    return false;
  // Reached only after the tag matched, so a failed chunk leaves `out` as it was.
  out.insert(out.end(), plain.begin(), plain.begin() + n);
  return true;
}

}  // namespace

// Whole digests are appended until `length` is covered, then the surplus is cut: 60 bytes take one
// SHA-512 round, or two SHA-256 rounds (64 bytes) less 4. The counter is a single byte, so
// `length` must not exceed 255 digests.
Bytes hkdfExpand(const char* digest, const Bytes& prk, const Bytes& info,
                 size_t length) {
  const EVP_MD* md = EVP_get_digestbyname(digest);
  require(md != nullptr, "EVP_get_digestbyname");
  Bytes okm;
  Bytes t;  // T(0) is empty
  for (unsigned counter = 1; okm.size() < length; ++counter) {
    Bytes block = t;
    block.insert(block.end(), info.begin(), info.end());
    block.push_back(static_cast<unsigned char>(counter));
    t = hmac(md, prk, block);
    okm.insert(okm.end(), t.begin(), t.end());
  }
  okm.resize(length);
  return okm;
}

DerivedKeys deriveKeys(const Bytes& inputKey, const Bytes& salt,
                       const Bytes& context) {
  if (inputKey.size() != kKeyBytes || salt.size() != kSaltBytes)
    throw std::invalid_argument("deriveKeys: a 16-byte key, a 24-byte salt");
  Bytes info(kInfoPrefix, kInfoPrefix + sizeof kInfoPrefix);  // with its NUL
  info.insert(info.end(), salt.begin(), salt.end());
  info.insert(info.end(), context.begin(), context.end());
  const Bytes okm = hkdfExpand("SHA512", inputKey, info, kDerivedBytes);
  const auto at = [&](size_t from, size_t n) {
    return Bytes(okm.begin() + from, okm.begin() + from + n);
  };
  return {at(0, kKeyBytes), at(kKeyBytes, kNonceBytes),
          at(kKeyBytes + kNonceBytes, kCommitmentBytes)};
}

Bytes seal(const Bytes& inputKey, const Bytes& salt, const Bytes& context,
           const Bytes& payload) {
  const DerivedKeys keys = deriveKeys(inputKey, salt, context);
  Bytes out = salt;
  out.insert(out.end(), keys.commitment.begin(), keys.commitment.end());
  out.reserve(sealedLength(payload.size()));
  uint64_t index = 0;
  size_t at = 0;
  // Takes full chunks only, so the seal after it always runs, on 0 to 16383 bytes. A payload of
  // 16384 gives one full chunk and then an empty one that is just a tag; that short chunk marks
  // the end.
  for (; payload.size() - at >= kChunkBytes; at += kChunkBytes)
    sealChunk(keys, index++, payload.data() + at, kChunkBytes, out);
  sealChunk(keys, index, payload.data() + at, payload.size() - at, out);
  return out;
}

Opened open(const Bytes& inputKey, const Bytes& context, const Bytes& message) {
  // Must come first: the salt and commitment are read from these 56 bytes.
  if (message.size() < kHeaderBytes) return {Outcome::kInvalidLength, {}};
  const Bytes salt(message.begin(), message.begin() + kSaltBytes);
  const DerivedKeys keys = deriveKeys(inputKey, salt, context);
  if (CRYPTO_memcmp(keys.commitment.data(), message.data() + kSaltBytes,
                    kCommitmentBytes) != 0)
    return {Outcome::kMismatch, {}};

  const uint64_t body = message.size() - kHeaderBytes;
  // A body of 16400 leaves 0 (truncated), 16410 leaves 10 (too short for a tag), 16416 leaves 16,
  // an empty final chunk. Past these checks, finalBytes - kTagBytes cannot wrap.
  const uint64_t finalBytes = body % kSealedChunkBytes;
  if (finalBytes == 0) return {Outcome::kTruncated, {}};
  if (finalBytes < kTagBytes) return {Outcome::kInvalidLength, {}};

  Opened opened{Outcome::kOpened, {}};
  const uint64_t fullChunks = body / kSealedChunkBytes;
  // The bound is inclusive because chunk number fullChunks is the short final one.
  for (uint64_t k = 0; k <= fullChunks; ++k) {
    const unsigned char* sealed = message.data() + chunkOffset(k);
    const size_t n = k < fullChunks ? kChunkBytes : finalBytes - kTagBytes;
    if (openChunk(keys, k, sealed, n, opened.payload)) continue;
    Bytes ignored;
    // Say a 100-byte payload's message has 16400 bytes added. Its body is 16516, so finalBytes is
    // 116; chunk 0 fails as a full chunk but its first 116 bytes open under the same index, hence
    // kExtended. Payload gathered from earlier chunks is dropped either way.
    const bool endsHere =
        k < fullChunks &&
        openChunk(keys, k, sealed, finalBytes - kTagBytes, ignored);
    return {endsHere ? Outcome::kExtended : Outcome::kMismatch, {}};
  }
  return opened;
}

}  // namespace quarn_test::cobblestone

#else  // no OpenSSL: every test that would reach these skips first

namespace quarn_test::cobblestone {
namespace {
// Being noreturn, it lets the stubs below have no return value while they keep the header's
// signatures, so callers link in both builds.
[[noreturn]] void unavailable() {
  throw std::logic_error("built without OpenSSL: no oracle");
}
}  // namespace

Bytes hkdfExpand(const char*, const Bytes&, const Bytes&, size_t) {
  unavailable();
}
DerivedKeys deriveKeys(const Bytes&, const Bytes&, const Bytes&) {
  unavailable();
}
Bytes seal(const Bytes&, const Bytes&, const Bytes&, const Bytes&) {
  unavailable();
}
Opened open(const Bytes&, const Bytes&, const Bytes&) { unavailable(); }

}  // namespace quarn_test::cobblestone

#endif
