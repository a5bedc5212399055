// SPDX-License-Identifier: BSD-2-Clause
// The frame of the many-message SHA-256: which message each lane of the
// kernel hashes, and where its next blocks are.
//
// A message goes through its lane as its whole blocks, where they lie in
// the caller's memory, followed by its one or two padded final blocks from
// the lane's tail, built when it joins. Each kernel call runs every busy
// lane for as many blocks as the busy lane nearest its end has left, across
// the seam between the two where a lane reaches it, so that a short message
// takes one call; a lane whose message ends takes the next one. Lanes left
// idle once the list runs out compress the blocks of a busy lane into a
// state nobody reads.
#include <cstring>

#include "kernels/sha256/sha256_lanes.h"
#include "kernels/sha256/sha256_padding.h"
#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

constexpr size_t kNoMessage = SIZE_MAX;

struct Lane {
  size_t message = kNoMessage;
  const unsigned char* next = nullptr;      // the next whole block in place
  uint64_t inPlaceBlocks = 0;               // whole blocks left in place
  const unsigned char* tailNext = nullptr;  // the next padded block
  size_t tailBlocks = 0;                    // padded blocks left
  unsigned char tail[2 * kSha256BlockBytes];

  bool busy() const { return message != kNoMessage; }
  uint64_t blocksLeft() const { return inPlaceBlocks + tailBlocks; }
  // Moves on by blocks, those in place first; true when the message is
  // done.
  bool advance(size_t blocks) {
    const size_t inPlace =
        blocks < inPlaceBlocks ? blocks : static_cast<size_t>(inPlaceBlocks);
    inPlaceBlocks -= inPlace;
    next += inPlace * kSha256BlockBytes;
    tailBlocks -= blocks - inPlace;
    tailNext += (blocks - inPlace) * kSha256BlockBytes;
    return blocksLeft() == 0;
  }
};

void storeDigest(const uint32_t words[8], unsigned char* digest) {
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t bigEndian = __builtin_bswap32(words[i]);
    std::memcpy(digest + 4 * i, &bigEndian, sizeof bigEndian);
  }
}

class LaneFrame {
 public:
  LaneFrame(const Sha256ManyKernels& kernels,
            const unsigned char* const* messages, const uint64_t* lengths,
            size_t count, unsigned char* digests)
      : kernels_(kernels),
        lanes_(kernels.lanes.lanes),
        messages_(messages),
        lengths_(lengths),
        count_(count),
        digests_(digests) {}

  // The tails held message bytes, the states what the messages made of
  // them; only the lanes that took a message are wiped.
  ~LaneFrame() {
    const size_t used = count_ < lanes_ ? count_ : lanes_;
    for (size_t j = 0; j < used; ++j)
      secureWipe(lane_[j].tail, sizeof lane_[j].tail);
    secureWipe(state_, 8 * lanes_ * sizeof *state_);
  }
  LaneFrame(const LaneFrame&) = delete;
  LaneFrame& operator=(const LaneFrame&) = delete;

  void run() {
    for (;;) {
      const size_t busy = fillIdleLanes();
      if (busy == 0) return;
      if (busy == 1) return finishAlone();
      step();
    }
  }

 private:
  size_t fillIdleLanes() {
    size_t busy = 0;
    for (size_t j = 0; j < lanes_; ++j) {
      if (!lane_[j].busy() && nextMessage_ < count_) start(j, nextMessage_++);
      busy += lane_[j].busy();
    }
    return busy;
  }

  void start(size_t j, size_t message) {
    Lane& lane = lane_[j];
    const uint64_t length = lengths_[message];
    const size_t waiting = static_cast<size_t>(length % kSha256BlockBytes);
    lane.message = message;
    lane.next = messages_[message];
    lane.inPlaceBlocks = length / kSha256BlockBytes;
    // The final blocks zeroed whole by 16-byte stores (the wipe's, of a
    // size it knows): the padding's zeros behind the waiting bytes, of a
    // size known only now, would be a loop of narrow stores, which the
    // kernel's loads of the block would wait on.
    if (sha256FinalBlockCount(waiting) == 2)
      secureWipe(lane.tail, 2 * kSha256BlockBytes);
    else
      secureWipe(lane.tail, kSha256BlockBytes);
    if (waiting > 0)
      std::memcpy(lane.tail, lane.next + lane.inPlaceBlocks * kSha256BlockBytes,
                  waiting);
    lane.tailNext = lane.tail;
    lane.tailBlocks = sha256MarkFinalBlocks(
        lane.tail, lane.tail + kSha256BlockBytes, waiting, length);
    for (size_t i = 0; i < 8; ++i)
      state_[i * lanes_ + j] = kSha256InitialState[i];
  }

  // One kernel call: every lane for the blocks the busy lane nearest its
  // end has left.
  void step() {
    uint64_t blocks = UINT64_MAX;
    size_t someBusy = 0;
    for (size_t j = 0; j < lanes_; ++j) {
      if (!lane_[j].busy()) continue;
      if (lane_[j].blocksLeft() < blocks) blocks = lane_[j].blocksLeft();
      someBusy = j;
    }
    Sha256LaneBlocks call;
    call.blocks = static_cast<size_t>(blocks);
    for (size_t j = 0; j < lanes_; ++j) {
      const Lane& lane = lane_[j].busy() ? lane_[j] : lane_[someBusy];
      call.data[j] = lane.next;
      call.tail[j] = lane.tailNext;
      call.inPlace[j] = lane.inPlaceBlocks < blocks
                            ? static_cast<size_t>(lane.inPlaceBlocks)
                            : call.blocks;
    }
    kernels_.lanes.compress(state_, call);
    for (size_t j = 0; j < lanes_; ++j)
      if (lane_[j].busy() && lane_[j].advance(call.blocks)) finish(j);
  }

  void finish(size_t j) {
    uint32_t words[8];
    for (size_t i = 0; i < 8; ++i) words[i] = state_[i * lanes_ + j];
    storeDigest(words, digests_ + lane_[j].message * kSha256DigestBytes);
    lane_[j].message = kNoMessage;
  }

  // The last message in flight, on the block kernel.
  void finishAlone() {
    size_t j = 0;
    while (!lane_[j].busy()) ++j;
    Lane& lane = lane_[j];
    uint32_t words[8];
    for (size_t i = 0; i < 8; ++i) words[i] = state_[i * lanes_ + j];
    if (lane.inPlaceBlocks > 0)
      kernels_.single(words, lane.next,
                      static_cast<size_t>(lane.inPlaceBlocks));
    kernels_.single(words, lane.tailNext, lane.tailBlocks);
    storeDigest(words, digests_ + lane.message * kSha256DigestBytes);
    secureWipe(words, sizeof words);
    lane.message = kNoMessage;
  }

  const Sha256ManyKernels& kernels_;
  const size_t lanes_;
  const unsigned char* const* messages_;
  const uint64_t* lengths_;
  const size_t count_;
  unsigned char* digests_;
  size_t nextMessage_ = 0;
  Lane lane_[kSha256MaxLanes];
  alignas(64) uint32_t state_[8 * kSha256MaxLanes];
};

// A message on the block kernel alone: its whole blocks in place, the rest
// padded in a block of its own.
void hashOne(Sha256BlocksFn single, const unsigned char* message,
             uint64_t length, unsigned char* digest) {
  SecretArray<uint32_t, 8> state;
  std::memcpy(state.data(), kSha256InitialState, sizeof kSha256InitialState);
  const uint64_t blocks = length / kSha256BlockBytes;
  if (blocks > 0) single(state.data(), message, static_cast<size_t>(blocks));
  SecretArray<unsigned char, kSha256BlockBytes> last;
  const size_t waiting = static_cast<size_t>(length % kSha256BlockBytes);
  if (waiting > 0)
    std::memcpy(last.data(), message + blocks * kSha256BlockBytes, waiting);
  sha256CompressFinalBlocks(state.data(), last.data(), waiting, length, single);
  storeDigest(state.data(), digest);
}

}  // namespace

void sha256Many(const Sha256ManyKernels& kernels,
                const unsigned char* const* messages, const uint64_t* lengths,
                size_t count, unsigned char* digests) {
  if (!kernels.lanes.compress || count < 2) {
    for (size_t i = 0; i < count; ++i)
      hashOne(kernels.single, messages[i], lengths[i],
              digests + i * kSha256DigestBytes);
    return;
  }
  LaneFrame(kernels, messages, lengths, count, digests).run();
}

}  // namespace quarn::detail
