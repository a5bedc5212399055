// SPDX-License-Identifier: BSD-2-Clause
// A command's output written on a thread of its own (quiet_thread.h), so
// that the system's copy of each piece into OUT overlaps the work on the
// next: the caller fills one of two buffers while the thread writes the
// other. The bytes reach the sink in the order they were handed over, and
// after a failed write no more are written, as on one thread.
//
// A write to a closed pipe or past the file-size limit raises SIGPIPE or
// SIGXFSZ in the thread that wrote. The thread lets these two through
// while it writes, and only then, so that they end the command as they
// would on one thread (their handler removing the temporary file first),
// and no handler runs on it while the caller records or forgets that file.
#ifndef QUARN_TOOLS_WRITE_BEHIND_H
#define QUARN_TOOLS_WRITE_BEHIND_H

#include <cstddef>

#include "output/byte_sink.h"
#include "support/two_slots.h"

class WriteBehind {
 public:
  // Two buffers of n bytes (page-aligned, wiped when released: they may
  // hold plaintext). Where no thread can be started, put() writes at once.
  WriteBehind(ByteSink& sink, size_t n);
  // Waits for what was handed over to be written; a failure there is the
  // caller's to learn from finish(), which it calls unless it is failing.
  ~WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // The buffer to fill next, of roomBytes(): waits until its last bytes
  // are written. Throws the Failure of an earlier write.
  unsigned char* room();
  size_t roomBytes() const { return slots_.slotBytes(); }
  // Hands over the first n bytes of room() to be written.
  void put(size_t n);
  // Waits until everything handed over is written. Throws the Failure of
  // any write.
  void finish();

 private:
  void drain();

  ByteSink& sink_;
  bool prepared_ = false;
  TwoSlots slots_;  // last: its helper stops before the rest goes
};

#endif  // QUARN_TOOLS_WRITE_BEHIND_H
