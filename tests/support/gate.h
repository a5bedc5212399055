// SPDX-License-Identifier: BSD-2-Clause
// A one-way gate for the thread tests: wait() returns once open() was
// called, so that a test holds a thread at a point instead of hoping it is
// still there.
#ifndef QUARN_TESTS_GATE_H
#define QUARN_TESTS_GATE_H

#include <condition_variable>
#include <mutex>

namespace quarn_test {

class Gate {
 public:
  // Notified under the lock: a waiter that returns may end the gate's life
  // at once, so open() must be done with it by then.
  void open() {
    const std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_GATE_H
