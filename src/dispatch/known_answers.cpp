// SPDX-License-Identifier: BSD-2-Clause
#include "dispatch/known_answers.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "kernels/aes/aes_inverse_keys.h"
#include "kernels/aes/aes_sizes.h"
#include "kernels/gcm/aes128_gcm.h"
#include "kernels/sha256/sha256_padding.h"

namespace quarn::detail {
namespace {

constexpr size_t kBlock = kAesBlockBytes;
// The message goes to each block kernel in three calls, the chain carried
// from one to the next. The first takes every loop of the three x86 sets:
// the 512-bit VAES set a group of 48 blocks, its tail group of 16 twice, a
// pair of registers (8), one register (4) and a last register of 3; the
// 256-bit set its group of 24 three times, its tail group of 8 twice, a
// pair (4), one register and a last single block; AES-NI its 12-block
// group seven times, its 4-block group twice, a pair and a single block.
// The next two leave the 512-bit set the last registers of 2 and of 1
// block it has not yet met.
constexpr size_t kCallBlocks[] = {95, 2, 1};
constexpr size_t kMessageBlocks =
    kCallBlocks[0] + kCallBlocks[1] + kCallBlocks[2];
constexpr size_t kMessageBytes = kMessageBlocks * kBlock;
constexpr size_t kMaxScheduleBytes = aesScheduleBytes(kAesMaxRounds);
constexpr unsigned int kKeyWords[] = {kAes128KeyWords, kAes192KeyWords,
                                      kAes256KeyWords};

// Several whole blocks go to the kernel in one call, the padded rest in
// another.
constexpr size_t kShaMessageBytes = 5 * kSha256BlockBytes + 23;

// The AES answers for nk = 4, 6 and 8, then the SHA-256 one.
constexpr DigestWords kExpectedAesAnswers[] = {
    {0xd671db7c, 0xb96006d5, 0x4c04e543, 0x3cec80f5, 0x0bbcd253, 0xd7155d63,
     0x094ab535, 0xdbb15d88},
    {0xcee2dc48, 0x595ebe94, 0x5f4765a0, 0x0f2c3448, 0x8744a50f, 0xfe3d9355,
     0xf0065b1f, 0x32fa371f},
    {0x04508dec, 0xbd863715, 0x2d0c4879, 0x9030074d, 0x373ecb42, 0x4608e3be,
     0xccc63e06, 0x8cac0886},
};
// The many-message check: 35 messages (16 lanes twice and three more) cut
// from one buffer. The first 16 are of several blocks each, so that every
// lane kernel starts with runs of several blocks in every lane; the rest
// take their lengths in turn from this table; message 20 is the long one.
constexpr size_t kManyMessages = 2 * kSha256MaxLanes + 3;
constexpr size_t kManyLengths[] = {0,   1,   55,  56, 63,  64,  65, 119,
                                   120, 127, 128, 3,  200, 129, 70, 191};
constexpr size_t kLongMessage = 20;
constexpr size_t kLongMessageBytes = 40 * kSha256BlockBytes + 17;
constexpr DigestWords kExpectedSha256ManyAnswer = {
    0x20448791, 0xb6dcfd4a, 0x283cb80e, 0x06a5866c,
    0x1686c540, 0x363f937c, 0x66188e47, 0x2e69635e};
constexpr DigestWords kExpectedSha256Answer = {
    0x0fda6872, 0x551bf5d0, 0x05c00bb6, 0x4cb5833b,
    0x70b431eb, 0x35af8ed0, 0x60a6992b, 0x7e7acd30};

// n bytes of a fixed sequence: the top byte of each step of a 32-bit linear
// congruential generator started at seed.
void fill(unsigned char* out, size_t n, uint32_t seed) {
  uint32_t x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    out[i] = static_cast<unsigned char>(x >> 24);
  }
}

struct ModeKernel {
  AesBlockKernel AesKernels::*kernel;
  bool decrypts;
  bool chains;
};

constexpr ModeKernel kModeKernels[] = {
    {&AesKernels::ecbEncrypt, false, false},
    {&AesKernels::ecbDecrypt, true, false},
    {&AesKernels::cbcEncrypt, false, true},
    {&AesKernels::cbcDecrypt, true, true},
    {&AesKernels::cfbEncrypt, false, true},
    {&AesKernels::cfbDecrypt, true, true},
};

// The SHA-256 of a message as its final state words, whole blocks in one
// kernel call and the padded rest in another.
DigestWords sha256StateOf(const unsigned char* message, size_t n,
                          Sha256BlocksFn compress) {
  DigestWords state;
  std::memcpy(state.data(), kSha256InitialState, sizeof kSha256InitialState);
  const size_t blocks = n / kSha256BlockBytes;
  if (blocks > 0) compress(state.data(), message, blocks);
  unsigned char last[kSha256BlockBytes];
  const size_t waiting = n - blocks * kSha256BlockBytes;
  std::memcpy(last, message + blocks * kSha256BlockBytes, waiting);
  sha256CompressFinalBlocks(state.data(), last, waiting, n, compress);
  return state;
}

constexpr AesSpanKernel AesKernels::*kSpanKernels[] = {
    &AesKernels::ecbEncryptSpans, &AesKernels::ecbDecryptSpans};

// What an AES set computed for one key length: the schedule, then each
// mode's output and, for the chaining modes, the chain it ends with, then
// each span kernel's output.
constexpr size_t kAesTranscriptBytes =
    kMaxScheduleBytes + std::size(kModeKernels) * (kMessageBytes + kBlock) +
    std::size(kSpanKernels) * kMessageBytes;

class AesTranscript {
 public:
  void add(const unsigned char* data, size_t n) {
    std::memcpy(bytes_ + size_, data, n);
    size_ += n;
  }
  // Digests are taken with the portable kernel, the one never in doubt.
  DigestWords digest() const {
    return sha256StateOf(bytes_, size_, portableSha256Blocks);
  }

 private:
  unsigned char bytes_[kAesTranscriptBytes];
  size_t size_ = 0;
};

// The message through one block kernel in the calls above. Encryption
// writes to a separate buffer, decryption works in place: both are allowed
// to callers.
void runCalls(AesBlockKernel kernel, bool inPlace,
              const unsigned char* schedule, unsigned int rounds,
              unsigned char chain[16], const unsigned char* message,
              unsigned char* out) {
  if (inPlace) std::memcpy(out, message, kMessageBytes);
  const unsigned char* in = inPlace ? out : message;
  size_t at = 0;
  for (size_t blocks : kCallBlocks) {
    kernel(schedule, rounds, chain, in + at, out + at, blocks);
    at += blocks * kBlock;
  }
}

// The message through a span kernel in three spans, as a container's head
// (ten blocks: for the 512-bit set a pair of registers and a last one of
// 2), the rest of the first call's blocks (85, which ends on a last
// register of 1) and the others' (3), each written where ECB writes it;
// the last two asked for by the kernel's follow-up, as an open's payload
// is.
struct FollowingSpans {
  static size_t ask(void* context, AesSpan* next) {
    const FollowingSpans& f = *static_cast<const FollowingSpans*>(context);
    std::copy(std::begin(f.spans), std::end(f.spans), next);
    return std::size(f.spans);
  }
  AesSpan spans[kMaxFollowingSpans];
};

void runSpans(AesSpanKernel kernel, AesSpanKeys keys, unsigned int rounds,
              const unsigned char* message, unsigned char* out) {
  constexpr size_t kHeadBlocks = 10;
  constexpr size_t kSecondAt = kCallBlocks[0] * kBlock;
  const AesSpan head = {message, out, kHeadBlocks};
  FollowingSpans rest = {{
      {message + kHeadBlocks * kBlock, out + kHeadBlocks * kBlock,
       kCallBlocks[0] - kHeadBlocks},
      {message + kSecondAt, out + kSecondAt, kMessageBlocks - kCallBlocks[0]},
  }};
  kernel(keys, rounds, &head, 1, FollowingSpans::ask, &rest);
}

}  // namespace

DigestWords aesSelfTestAnswer(const AesKernels& kernels, unsigned int nk) {
  const unsigned int rounds = aesRounds(nk);
  unsigned char key[4 * kAes256KeyWords];
  unsigned char iv[kBlock];
  unsigned char message[kMessageBytes];
  fill(key, 4 * nk, nk);
  fill(iv, sizeof iv, 0x100 + nk);
  fill(message, sizeof message, 0x200 + nk);

  alignas(16) unsigned char schedule[kMaxScheduleBytes];
  kernels.expandKey(key, nk, schedule);
  alignas(16) unsigned char inverse[kMaxScheduleBytes];
  inverseRoundKeys(schedule, rounds, inverse);
  AesTranscript transcript;
  transcript.add(schedule, aesScheduleBytes(rounds));

  for (const ModeKernel& mode : kModeKernels) {
    unsigned char out[kMessageBytes] = {};
    unsigned char chain[kBlock];
    std::memcpy(chain, iv, sizeof chain);
    runCalls(kernels.*mode.kernel, mode.decrypts, schedule, rounds, chain,
             message, out);
    transcript.add(out, sizeof out);
    if (mode.chains) transcript.add(chain, sizeof chain);
  }
  for (AesSpanKernel AesKernels::*spans : kSpanKernels) {
    unsigned char out[kMessageBytes] = {};
    runSpans(kernels.*spans, {schedule, inverse}, rounds, message, out);
    transcript.add(out, sizeof out);
  }
  return transcript.digest();
}

DigestWords expectedAesSelfTestAnswer(unsigned int nk) {
  return kExpectedAesAnswers[nk / 2 - 2];
}

DigestWords sha256SelfTestAnswer(Sha256BlocksFn compress) {
  unsigned char message[kShaMessageBytes];
  fill(message, sizeof message, 0x300);
  return sha256StateOf(message, sizeof message, compress);
}

DigestWords expectedSha256SelfTestAnswer() { return kExpectedSha256Answer; }

DigestWords sha256ManySelfTestAnswer(const Sha256ManyKernels& kernels) {
  unsigned char bytes[kLongMessageBytes + kManyMessages];
  fill(bytes, sizeof bytes, 0x400);
  const unsigned char* messages[kManyMessages];
  uint64_t lengths[kManyMessages];
  for (size_t i = 0; i < kManyMessages; ++i) {
    messages[i] = bytes + i;  // at every alignment
    lengths[i] = i < kSha256MaxLanes ? 3 * kSha256BlockBytes + 37 * i
                 : i == kLongMessage
                     ? kLongMessageBytes
                     : kManyLengths[i % std::size(kManyLengths)];
  }
  unsigned char digests[kManyMessages * kSha256DigestBytes];
  sha256Many(kernels, messages, lengths, kManyMessages, digests);
  return sha256StateOf(digests, sizeof digests, portableSha256Blocks);
}

DigestWords expectedSha256ManySelfTestAnswer() {
  return kExpectedSha256ManyAnswer;
}

bool sha256ManyPassesSelfTest(const Sha256ManyKernels& kernels) {
  return kernels.single &&
         (kernels.lanes.compress || kernels.lanes.lanes == 1) &&
         sha256ManySelfTestAnswer(kernels) == kExpectedSha256ManyAnswer;
}

// --- GCM ------------------------------------------------------------------

namespace {

// Through every loop of every set: two whole groups of the widest (eight
// registers of four blocks; sealing hashes the first during the second's
// rounds), seven registers of four blocks, three single blocks and a
// partial one.
constexpr size_t kGcmMessageBytes =
    2 * 32 * kBlock + 7 * 4 * kBlock + 3 * kBlock + 5;
constexpr DigestWords kExpectedGcmAnswer = {0x532712df, 0x34a400e8, 0x3cb7ddea,
                                            0xafa88d3f, 0xf36ad439, 0xb99bba6a,
                                            0x1d30e447, 0x9a81a554};

struct GcmSelfTestMessage {
  GcmSelfTestMessage() {
    fill(key, sizeof key, 0x400);
    fill(nonce, sizeof nonce, 0x401);
    fill(plaintext, sizeof plaintext, 0x402);
  }
  unsigned char key[kGcmKeyBytes];
  unsigned char nonce[kGcmNonceBytes];
  unsigned char plaintext[kGcmMessageBytes];
};

// The ciphertext followed by the tag.
void gcmSealSelfTest(const Aes128Gcm& gcm, const GcmSelfTestMessage& m,
                     unsigned char* sealed) {
  gcm.seal(m.nonce, m.plaintext, kGcmMessageBytes, sealed,
           sealed + kGcmMessageBytes);
}

}  // namespace

DigestWords gcmSelfTestAnswer(const GcmKernels& kernels) {
  const GcmSelfTestMessage m;
  const Aes128Gcm gcm(kernels, m.key);
  unsigned char sealed[kGcmMessageBytes + kGcmTagBytes];
  gcmSealSelfTest(gcm, m, sealed);
  return sha256StateOf(sealed, sizeof sealed, portableSha256Blocks);
}

DigestWords expectedGcmSelfTestAnswer() { return kExpectedGcmAnswer; }

bool gcmKernelsPassSelfTest(const GcmKernels& kernels) {
  const GcmSelfTestMessage m;
  const Aes128Gcm gcm(kernels, m.key);
  unsigned char sealed[kGcmMessageBytes + kGcmTagBytes];
  gcmSealSelfTest(gcm, m, sealed);
  if (sha256StateOf(sealed, sizeof sealed, portableSha256Blocks) !=
      kExpectedGcmAnswer)
    return false;
  unsigned char* tag = sealed + kGcmMessageBytes;
  if (!gcm.open(m.nonce, sealed, kGcmMessageBytes, tag, sealed) ||
      std::memcmp(sealed, m.plaintext, kGcmMessageBytes) != 0)
    return false;
  gcmSealSelfTest(gcm, m, sealed);
  tag[0] ^= 1;
  if (gcm.open(m.nonce, sealed, kGcmMessageBytes, tag, sealed)) return false;
  unsigned char any = 0;
  for (size_t i = 0; i < kGcmMessageBytes; ++i) any |= sealed[i];
  return any == 0;
}

bool aesKernelsPassSelfTest(const AesKernels& kernels) {
  for (unsigned int nk : kKeyWords)
    if (aesSelfTestAnswer(kernels, nk) != expectedAesSelfTestAnswer(nk))
      return false;
  return true;
}

bool sha256KernelPassesSelfTest(Sha256BlocksFn compress) {
  return sha256SelfTestAnswer(compress) == kExpectedSha256Answer;
}

}  // namespace quarn::detail
