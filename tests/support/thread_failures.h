// SPDX-License-Identifier: BSD-2-Clause
// Failures reported from many threads at once: counted, with the first few
// messages kept for the test's report.
#ifndef QUARN_TESTS_THREAD_FAILURES_H
#define QUARN_TESTS_THREAD_FAILURES_H

#include <mutex>
#include <string>

namespace quarn_test {

class Failures {
 public:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_);
    if (++count_ <= 5) first_ += what + "\n";
  }
  unsigned count() {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
  }
  std::string first() {
    std::lock_guard<std::mutex> lock(m_);
    return first_;
  }

 private:
  std::mutex m_;
  unsigned count_ = 0;
  std::string first_;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_THREAD_FAILURES_H
