// SPDX-License-Identifier: BSD-2-Clause
#include "cobblestone/message_keys.h"

#include <sys/random.h>

#include <cerrno>

#include "derivation/hkdf_expand.h"
#include "platform/constant_time.h"

namespace quarn::detail::cobblestone {
namespace {

// The info's fixed start: the format's name and version, the AEAD's name
// and the zero byte that ends it (sizeof counts the string's own zero).
constexpr char kInfoStart[] = "c2sp.org/chunked-encryption@v1+AEAD_AES_128_GCM";
constexpr size_t kInfoStartBytes = sizeof kInfoStart;
static_assert(kInfoStart[kInfoStartBytes - 1] == 0, "ends with the zero byte");

}  // namespace

MessageSecrets::MessageSecrets(const unsigned char inputKey[kInputKeyBytes],
                               const unsigned char salt[kSaltBytes],
                               const unsigned char* context,
                               size_t contextBytes) {
  // The three pieces form one info string. Only the context varies in length and it comes last, so
  // two different pairs of salt and context can't run together into the same info.
  hkdfExpandSha512(
      inputKey, kInputKeyBytes,
      {{reinterpret_cast<const unsigned char*>(kInfoStart), kInfoStartBytes},
       {salt, kSaltBytes},
       {context, contextBytes}},
      bytes_.data(), bytes_.size());
}

bool MessageSecrets::commitmentMatches(
    const unsigned char given[kCommitmentBytes]) const {
  return equalInConstantTime(commitment(), given, kCommitmentBytes);
}

void chunkNonce(const unsigned char baseNonce[kNonceBytes], uint64_t chunk,
                unsigned char nonce[kNonceBytes]) {
  for (size_t i = 0; i < kNonceBytes; ++i) nonce[i] = baseNonce[i];
  // The index's lowest byte lands in nonce[11], the next in nonce[10]: chunk 258 (0x0102) flips
  // 0x02 into nonce[11] and 0x01 into nonce[10]. Its 8 bytes never reach nonce[0] to nonce[3].
  for (size_t i = 0; i < sizeof chunk; ++i)
    nonce[kNonceBytes - 1 - i] ^= static_cast<unsigned char>(chunk >> (8 * i));
}

Result drawSalt(unsigned char salt[kSaltBytes]) {
  size_t filled = 0;
  while (filled < kSaltBytes) {
    const ssize_t n = getrandom(salt + filled, kSaltBytes - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // A zero return counts as failure too, since looping on it might never end. The salt may be
    // partly filled by then, so it is usable only after kOk.
    if (n <= 0) return Result::kNoRandomness;
    filled += static_cast<size_t>(n);
  }
  return Result::kOk;
}

}  // namespace quarn::detail::cobblestone
