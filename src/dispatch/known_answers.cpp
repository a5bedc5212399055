// SPDX-License-Identifier: BSD-2-Clause
#include "dispatch/known_answers.h"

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
// Every loop of both x86 sets: VAES takes a group of 24 blocks, its tail
// group of 8 twice, a pair of registers (4 blocks), one register and a last
// single block; AES-NI its 12-block group three times, its 4-block group
// twice, a pair and a single block.
constexpr size_t kFirstCallBlocks = 47;
// A register's two blocks and a single block more (for AES-NI a pair and a
// single block), from the chain the first call left.
constexpr size_t kSecondCallBlocks = 3;
constexpr size_t kMessageBytes =
    (kFirstCallBlocks + kSecondCallBlocks) * kBlock;
constexpr size_t kMaxScheduleBytes = aesScheduleBytes(kAesMaxRounds);
constexpr unsigned int kKeyWords[] = {kAes128KeyWords, kAes192KeyWords,
                                      kAes256KeyWords};

// Several whole blocks go to the kernel in one call, the padded rest in
// another.
constexpr size_t kShaMessageBytes = 5 * kSha256BlockBytes + 23;

// The AES answers for nk = 4, 6 and 8, then the SHA-256 one.
constexpr DigestWords kExpectedAesAnswers[] = {
    {0x297d2511, 0x75fbb47e, 0x874a270f, 0xfe4e8606, 0xaf3e483a, 0x22591777,
     0x98e4db1c, 0x9fac836d},
    {0x334e2ceb, 0x1974a318, 0xf9cb14be, 0xa7d71f42, 0x5e61794b, 0x6d4d3213,
     0xbeea7788, 0x4a03a73f},
    {0x67a70c62, 0x6bd6f68b, 0x3ab5dc66, 0x326d83fe, 0x152f3224, 0xa12ea1f3,
     0x11bab189, 0x4bcb67bf},
};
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

// The message through one block kernel in two calls. Encryption writes to a
// separate buffer, decryption works in place: both are allowed to callers.
void runTwoCalls(AesBlockKernel kernel, bool inPlace,
                 const unsigned char* schedule, unsigned int rounds,
                 unsigned char chain[16], const unsigned char* message,
                 unsigned char* out) {
  if (inPlace) std::memcpy(out, message, kMessageBytes);
  const unsigned char* in = inPlace ? out : message;
  const size_t split = kFirstCallBlocks * kBlock;
  kernel(schedule, rounds, chain, in, out, kFirstCallBlocks);
  kernel(schedule, rounds, chain, in + split, out + split, kSecondCallBlocks);
}

// The message through a span kernel in three spans, as a container's head
// (ten blocks), the rest of the first call's blocks and the second call's,
// each written where ECB writes it.
void runSpans(AesSpanKernel kernel, AesSpanKeys keys, unsigned int rounds,
              const unsigned char* message, unsigned char* out) {
  constexpr size_t kHeadBlocks = 10;
  constexpr size_t kSecondAt = kFirstCallBlocks * kBlock;
  const AesSpan spans[] = {
      {message, out, kHeadBlocks},
      {message + kHeadBlocks * kBlock, out + kHeadBlocks * kBlock,
       kFirstCallBlocks - kHeadBlocks},
      {message + kSecondAt, out + kSecondAt, kSecondCallBlocks},
  };
  kernel(keys, rounds, spans, std::size(spans));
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
    runTwoCalls(kernels.*mode.kernel, mode.decrypts, schedule, rounds, chain,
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
