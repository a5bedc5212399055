// SPDX-License-Identifier: BSD-2-Clause
#include "output/write_behind.h"

#include <signal.h>

#include "support/pieces.h"
#include "support/quiet_thread.h"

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

WriteBehind::WriteBehind(ByteSink& sink, size_t n)
    : sink_(sink), n_(n), buffers_{pieceBuffer(n), pieceBuffer(n)} {
  started_ = startQuietThread(thread_, run, this);
}

WriteBehind::~WriteBehind() {
  if (!started_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  pthread_join(thread_, nullptr);
}

void WriteBehind::waitFor(int buffer) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !queued_[buffer]; });
  if (failure_) std::rethrow_exception(failure_);
}

unsigned char* WriteBehind::room() {
  waitFor(next_);
  return buffers_[next_].data();
}

void WriteBehind::put(size_t n) {
  if (n == 0) return;
  if (!prepared_) {
    sink_.prepare();
    prepared_ = true;
  }
  if (!started_) {
    sink_.write(buffers_[next_].data(), n);
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    bytes_[next_] = n;
    queued_[next_] = true;
  }
  changed_.notify_all();
  next_ ^= 1;
}

void WriteBehind::finish() {
  waitFor(0);
  waitFor(1);
}

void* WriteBehind::run(void* self) {
  static_cast<WriteBehind*>(self)->drain();
  return nullptr;
}

// Writes the buffers in the order the caller fills them, until it stops
// with nothing left to write.
void WriteBehind::drain() {
  for (int i = 0;; i ^= 1) {
    bool failed = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || queued_[i]; });
      if (!queued_[i]) return;
      failed = failure_ != nullptr;
    }
    std::exception_ptr failure;
    if (!failed) {
      try {
        const WriteSignalsOpen open;
        sink_.write(buffers_[i].data(), bytes_[i]);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (failure) failure_ = failure;
      queued_[i] = false;
    }
    changed_.notify_all();
  }
}
