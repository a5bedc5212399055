// SPDX-License-Identifier: BSD-2-Clause
// Known-answer checks a kernel set must pass before it is trusted.
//
// A kernel that compiles and runs can still compute wrong bytes: a flawed
// CPU, hypervisor or emulator may carry out an instruction wrongly in one
// case only (one lane of a wide register, say). Each check runs the set on
// fixed inputs long enough to reach every path of the widest kernel and
// compares the result with constants held here, which the tests keep equal
// to what the portable path computes.
#ifndef QUARN_KNOWN_ANSWERS_H
#define QUARN_KNOWN_ANSWERS_H

#include <array>
#include <cstdint>

#include "kernels/aes/aes_kernels.h"
#include "kernels/gcm/gcm_kernels.h"
#include "kernels/sha256/sha256_kernels.h"
#include "kernels/sha256/sha256_lanes.h"

namespace quarn::detail {

// A SHA-256 digest as the state words H0..H7 it ends with.
using DigestWords = std::array<uint32_t, 8>;

// True when the set's key expansion, all six block kernels and both span
// kernels give the expected bytes for every key length: on 95 blocks (every
// loop of the three x86 sets: for 512-bit VAES a group of 48, its tail
// group of 16 twice, a pair of registers, one register and a last register
// of 3 blocks) and then on 2 and on 1 more in calls that continue the
// chain.
bool aesKernelsPassSelfTest(const AesKernels& kernels);

// True when the kernel hashes a message of several blocks and a partial
// final block to the expected digest.
bool sha256KernelPassesSelfTest(Sha256BlocksFn compress);

// True when the set's many-message kernels hash a list of messages to the
// expected digests: more messages than twice the widest lane count, of
// lengths that end lanes at different times (every padding case among
// them, the empty message too) and one long message among the short ones,
// which the block kernel finishes alone.
bool sha256ManyPassesSelfTest(const Sha256ManyKernels& kernels);

// The pieces of the checks above, for the tests that keep the constants
// right. An AES answer is the digest, taken with the portable SHA-256, of
// everything the set computed for one key length (nk = 4, 6 or 8).
DigestWords aesSelfTestAnswer(const AesKernels& kernels, unsigned int nk);
DigestWords expectedAesSelfTestAnswer(unsigned int nk);
DigestWords sha256SelfTestAnswer(Sha256BlocksFn compress);
DigestWords expectedSha256SelfTestAnswer();
// The many-message answer: the digest, taken with the portable kernel, of
// all the messages' digests in order.
DigestWords sha256ManySelfTestAnswer(const Sha256ManyKernels& kernels);
DigestWords expectedSha256ManySelfTestAnswer();

// True when the GCM set seals a message that runs through every loop of
// every x86 set (for ZMM a group of 32 blocks, seven registers, three
// blocks and a partial one) to the expected ciphertext and tag, opens it
// in place, and refuses it with a changed tag, leaving zeros.
bool gcmKernelsPassSelfTest(const GcmKernels& kernels);
// Its answer: the digest of the ciphertext and the tag.
DigestWords gcmSelfTestAnswer(const GcmKernels& kernels);
DigestWords expectedGcmSelfTestAnswer();

}  // namespace quarn::detail

#endif  // QUARN_KNOWN_ANSWERS_H
