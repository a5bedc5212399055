// SPDX-License-Identifier: BSD-2-Clause
#include "output/write_behind.h"

#include <signal.h>

#include <exception>

namespace {

// SIGPIPE and SIGXFSZ let through for the scope of one write.
class WriteSignalsOpen {
 public:
  WriteSignalsOpen() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGPIPE);
    sigaddset(&signals_, SIGXFSZ);
    pthread_sigmask(SIG_UNBLOCK, &signals_, nullptr);
  }
  ~WriteSignalsOpen() { pthread_sigmask(SIG_BLOCK, &signals_, nullptr); }
  WriteSignalsOpen(const WriteSignalsOpen&) = delete;
  WriteSignalsOpen& operator=(const WriteSignalsOpen&) = delete;

 private:
  sigset_t signals_;
};

}  // namespace

WriteBehind::WriteBehind(ByteSink& sink, size_t n) : sink_(sink), slots_(n) {
  slots_.startHelper([this] { drain(); });
}

unsigned char* WriteBehind::room() { return slots_.freeSlot(); }

void WriteBehind::put(size_t n) {
  if (n == 0) return;
  if (!prepared_) {
    sink_.prepare();
    prepared_ = true;
  }
  if (!slots_.hasHelper()) {
    // With no helper nothing is ever handed over: room() is always free.
    sink_.write(slots_.freeSlot(), n);
    return;
  }
  slots_.handOver(n);
}

void WriteBehind::finish() { slots_.waitUntilTaken(); }

// Writes the pieces in the order the caller fills them, until it stops
// with nothing left to write or a write fails.
void WriteBehind::drain() {
  for (;;) {
    const TwoSlots::Piece piece = slots_.nextPiece();
    if (!piece.data) return;
    try {
      const WriteSignalsOpen open;
      sink_.write(piece.data, piece.bytes);
    } catch (...) {
      slots_.fail(std::current_exception());
      return;
    }
    slots_.giveBack();
  }
}
