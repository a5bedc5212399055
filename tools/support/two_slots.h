// SPDX-License-Identifier: BSD-2-Clause
// Two buffers handed in turn between the command's thread and a helper
// thread of its own (quiet_thread.h): one side fills a slot while the other
// works on the other slot's piece, and gives it back when done with it. The
// read-ahead fills on the helper; the write-behind takes on it.
//
// Pieces are taken in the order they were handed over. A failure of the
// filling side travels in a slot in place of its bytes, so it arrives after
// the pieces handed over before it. A failure of the taking side ends the
// taking, and the filling side learns of it at its next wait, however many
// slots are still full: nothing is taken after it.
#ifndef QUARN_TOOLS_TWO_SLOTS_H
#define QUARN_TOOLS_TWO_SLOTS_H

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

#include "command_interface.h"
#include "support/pieces.h"

class TwoSlots {
 public:
  // Two buffers of n bytes (pieces.h: page-aligned, wiped when released:
  // they may hold plaintext).
  explicit TwoSlots(size_t n);
  // Stops the hand-off and waits for the helper to return.
  ~TwoSlots();
  TwoSlots(const TwoSlots&) = delete;
  TwoSlots& operator=(const TwoSlots&) = delete;

  // Runs work() on the helper thread, which ends when it returns; false
  // when there cannot be one.
  bool startHelper(std::function<void()> work);
  bool hasHelper() const { return started_; }
  size_t slotBytes() const { return n_; }

  // The filling side. The next slot's buffer, once the taking side has
  // given it back (at once when nothing was handed over or there is no
  // helper); null once stopped. Throws the taking side's failure.
  unsigned char* freeSlot();
  // Hands the slot freeSlot() gave over with its first `bytes` bytes, or
  // with `failure` in their place.
  void handOver(size_t bytes, std::exception_ptr failure = nullptr);
  // Waits until every slot handed over is given back. Throws the taking
  // side's failure.
  void waitUntilTaken();

  // The taking side.
  struct Piece {
    unsigned char* data;  // null once stopped with no slot left to take
    size_t bytes;
  };
  // The next slot handed over, once it is; what was handed over before
  // stop() is still given. Rethrows a failure handed over in its place.
  Piece nextPiece();
  // Gives the slot nextPiece() gave back, to be filled again.
  void giveBack();
  // Ends the taking: the filling side's waits throw `failure` from now on.
  void fail(std::exception_ptr failure);

  // No slot is offered for filling after this.
  void stop();

 private:
  struct Slot {
    bool full = false;
    size_t bytes = 0;
    std::exception_ptr failure;  // in place of the bytes
  };

  static void* run(void* self);
  void rethrowTakerFailure();

  const size_t n_;
  PieceBuffer buffers_[2];
  Slot slots_[2];
  int filling_ = 0;  // the slot freeSlot() offers
  int taking_ = 0;   // the slot nextPiece() gives
  bool stopped_ = false;
  std::exception_ptr takerFailure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> work_;
  bool started_ = false;
  pthread_t thread_{};
};

#endif  // QUARN_TOOLS_TWO_SLOTS_H
