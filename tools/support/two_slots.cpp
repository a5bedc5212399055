// SPDX-License-Identifier: BSD-2-Clause
#include "support/two_slots.h"

#include <utility>

#include "support/pieces.h"
#include "support/quiet_thread.h"

// Passes pieces between two threads through a pair of slots. The filling side calls freeSlot()
// then handOver(), the taking side nextPiece() then giveBack(); each flips its own index from 0,
// so both visit the slots in the same order. The full flags, changed under mutex_, say whose turn
// a buffer is, so its bytes are used without the lock.
TwoSlots::TwoSlots(size_t n)
    : n_(n), buffers_{pieceBuffer(n), pieceBuffer(n)} {}

TwoSlots::~TwoSlots() {
  // Wakes a helper waiting in freeSlot() or nextPiece(), which the join would otherwise wait for
  // forever.
  stop();
  if (started_) pthread_join(thread_, nullptr);
}

bool TwoSlots::startHelper(std::function<void()> work) {
  // Stored before the thread starts, since run() reads it there.
  work_ = std::move(work);
  started_ = startQuietThread(thread_, run, this);
  return started_;
}

void* TwoSlots::run(void* self) {
  static_cast<TwoSlots*>(self)->work_();
  return nullptr;
}

void TwoSlots::rethrowTakerFailure() {
  if (takerFailure_) std::rethrow_exception(takerFailure_);
}

unsigned char* TwoSlots::freeSlot() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return takerFailure_ || stopped_ || !slots_[filling_].full;
  });
  rethrowTakerFailure();
  return stopped_ ? nullptr : buffers_[filling_].data();
}

void TwoSlots::handOver(size_t bytes, std::exception_ptr failure) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Slot& slot = slots_[filling_];
    slot.bytes = bytes;
    slot.failure = std::move(failure);
    slot.full = true;
  }
  changed_.notify_all();
  // Needs no lock: only the filling side uses this index.
  filling_ ^= 1;
}

void TwoSlots::waitUntilTaken() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return takerFailure_ || (!slots_[0].full && !slots_[1].full);
  });
  rethrowTakerFailure();
}

TwoSlots::Piece TwoSlots::nextPiece() {
  std::unique_lock<std::mutex> lock(mutex_);
  const Slot& slot = slots_[taking_];
  changed_.wait(lock, [&] { return stopped_ || slot.full; });
  // Tests the slot, not stopped_, so pieces handed over before stop() are still taken.
  if (!slot.full) return {nullptr, 0};
  if (slot.failure) std::rethrow_exception(slot.failure);
  return {buffers_[taking_].data(), slot.bytes};
}

void TwoSlots::giveBack() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    slots_[taking_].full = false;
  }
  changed_.notify_all();
  taking_ ^= 1;
}

void TwoSlots::fail(std::exception_ptr failure) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    takerFailure_ = std::move(failure);
  }
  changed_.notify_all();
}

void TwoSlots::stop() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}
