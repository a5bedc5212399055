// SPDX-License-Identifier: BSD-2-Clause
// Many SHA-256 messages at once: lane kernels, which compress one block run
// of several messages side by side, and the frame that hashes a list of
// messages through them (sha256_many.cpp).
//
// A lane kernel holds `lanes` hash states in the layout of its registers,
// word-major: word i of lane j is state[i * lanes + j]. It compresses the
// same number of 64-byte blocks (any alignment, at least one) from each
// lane into that lane's state, each lane's blocks in two pieces: those of
// its message where the caller keeps them, then its padded final blocks,
// built aside (Sha256LaneBlocks), so that a short message and its padding
// take one call.
#ifndef QUARN_SHA256_LANES_H
#define QUARN_SHA256_LANES_H

#include <cstddef>
#include <cstdint>

#include "kernels/sha256/sha256_kernels.h"

namespace quarn::detail {

// The widest lane kernel.
constexpr size_t kSha256MaxLanes = 16;
// The bytes of a digest.
constexpr size_t kSha256DigestBytes = 32;

// The blocks of one lane kernel call: lane j's first inPlace[j] blocks at
// data[j], the rest from tail[j] on; `blocks` in every lane.
struct Sha256LaneBlocks {
  const unsigned char* data[kSha256MaxLanes];
  const unsigned char* tail[kSha256MaxLanes];
  size_t inPlace[kSha256MaxLanes];
  size_t blocks;

  // The run of blocks from block n on over which every one of the first
  // `lanes` lanes reads on where it is, until one reaches its seam: each
  // lane's block n into from[j]; returns the block that ends the run. A
  // kernel reads a run as it reads blocks in place, at from[j] plus an
  // offset, and looks at the seams only between runs.
  size_t run(size_t lanes, size_t n, const unsigned char** from) const {
    size_t end = blocks;
    for (size_t j = 0; j < lanes; ++j) {
      if (n < inPlace[j]) {
        from[j] = data[j] + n * kSha256BlockBytes;
        if (inPlace[j] < end) end = inPlace[j];
      } else {
        from[j] = tail[j] + (n - inPlace[j]) * kSha256BlockBytes;
      }
    }
    return end;
  }
};

using Sha256LanesFn = void (*)(uint32_t* state, const Sha256LaneBlocks& blocks);

struct Sha256LaneKernel {
  Sha256LanesFn compress;  // nullptr: one message at a time
  size_t lanes;
};

// What a kernel set hashes many messages with: its lane kernel while two or
// more messages are in the lanes, its block kernel for the last one alone.
struct Sha256ManyKernels {
  Sha256LaneKernel lanes;
  Sha256BlocksFn single;
};

// Two SHA-NI streams interleaved, so that each hides the latency of the
// other's SHA256RNDS2; nullptr compress when the CPU lacks the extensions.
Sha256LaneKernel sha256ShaniLanes();
// Eight messages in the eight words of AVX2 registers; nullptr compress
// when the CPU cannot run the AVX2 set.
Sha256LaneKernel sha256Avx2Lanes();
// Sixteen messages in the words of AVX-512 registers (rotates and
// three-input logic in one instruction each); nullptr compress when the CPU
// lacks AVX-512F with OS-enabled ZMM state.
Sha256LaneKernel sha256Avx512Lanes();

// Hashes messages[i] (lengths[i] bytes; null allowed for 0) into the 32
// bytes at digests + 32 i, for i below count, each exactly as the one-message
// hasher does. Messages join the lanes in order and leave as they end, so
// lanes of unequal lengths stay busy; the last message in flight finishes on
// the block kernel. The tails and states it keeps are wiped before it
// returns. The caller has checked the arguments.
void sha256Many(const Sha256ManyKernels& kernels,
                const unsigned char* const* messages, const uint64_t* lengths,
                size_t count, unsigned char* digests);

}  // namespace quarn::detail

#endif  // QUARN_SHA256_LANES_H
