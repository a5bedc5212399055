// SPDX-License-Identifier: BSD-2-Clause
// The command's writer thread: what is handed over reaches the sink whole
// and in order, from another thread, after the sink was prepared on the
// caller's; a failed write stops the writing and reaches the caller; what
// was handed over before the caller gives up is still written. (The suite
// is named for the ThreadSanitizer run, which takes the thread tests.)
#include "output/write_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "output/byte_sink.h"
#include "support/command_errors.h"

namespace {

// Records what it is given; slow now and then, so that the caller runs
// ahead and waits for its buffers; fails at a chosen write.
class RecordingSink final : public ByteSink {
 public:
  explicit RecordingSink(int failAt = -1) : failAt_(failAt) {}

  void prepare() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++prepared_;
    preparedOn_ = std::this_thread::get_id();
    writesBeforePrepare_ = writes_;
  }
  void write(const unsigned char* data, size_t n) override {
    bool slow = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (writes_++ == failAt_) throw Failure("cannot write the sink");
      bytes_.append(reinterpret_cast<const char*>(data), n);
      if (std::this_thread::get_id() == preparedOn_) ++writesOnCaller_;
      slow = writes_ % 3 == 0;
    }
    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }

  std::string bytes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  int writes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
  }
  int prepared() const { return prepared_; }
  std::thread::id preparedOn() const { return preparedOn_; }
  int writesBeforePrepare() const { return writesBeforePrepare_; }
  int writesOnCaller() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return writesOnCaller_;
  }

 private:
  const int failAt_;
  std::mutex mutex_;
  std::string bytes_;
  int writes_ = 0;
  int prepared_ = 0;
  std::thread::id preparedOn_;
  int writesBeforePrepare_ = -1;
  int writesOnCaller_ = 0;
};

// Fills the next buffer with n bytes of `text` from `at` and hands them
// over.
void putText(WriteBehind& behind, const std::string& text, size_t at,
             size_t n) {
  std::memcpy(behind.room(), text.data() + at, n);
  behind.put(n);
}

TEST(WriteBehindThreadTest, PiecesArriveWholeAndInOrderFromTheWriter) {
  constexpr size_t kRoom = 4096;
  std::mt19937 rng(17);
  std::string text(300 * kRoom, '\0');
  for (char& c : text) c = static_cast<char>(rng());
  RecordingSink sink;
  WriteBehind behind(sink, kRoom);
  ASSERT_EQ(behind.roomBytes(), kRoom);
  size_t at = 0;
  for (int i = 0; at < text.size(); ++i) {
    // Empty pieces too, which write nothing.
    size_t n = i % 7 == 0 ? 0 : rng() % (kRoom + 1);
    n = std::min(n, text.size() - at);
    putText(behind, text, at, n);
    at += n;
  }
  behind.finish();
  EXPECT_EQ(sink.bytes(), text);
  EXPECT_EQ(sink.prepared(), 1);
  EXPECT_EQ(sink.writesBeforePrepare(), 0);
  EXPECT_EQ(sink.preparedOn(), std::this_thread::get_id());
  EXPECT_EQ(sink.writesOnCaller(), 0) << "the caller's thread wrote";
}

TEST(WriteBehindThreadTest, NothingHandedOverPreparesNothing) {
  RecordingSink sink;
  {
    WriteBehind behind(sink, 64);
    behind.put(0);
    behind.finish();
  }
  EXPECT_EQ(sink.prepared(), 0);
  EXPECT_EQ(sink.writes(), 0);
}

// A failed write reaches the caller at its next wait, and nothing handed
// over after it is written.
TEST(WriteBehindThreadTest, FailedWriteStopsTheWritingAndReachesTheCaller) {
  constexpr size_t kRoom = 256;
  const std::string text(40 * kRoom, 'w');
  for (const int failAt : {0, 1, 5}) {
    SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
    RecordingSink sink(failAt);
    bool caught = false;
    {
      WriteBehind behind(sink, kRoom);
      try {
        for (size_t at = 0; at < text.size(); at += kRoom)
          putText(behind, text, at, kRoom);
        behind.finish();
      } catch (const Failure& e) {
        caught = true;
        EXPECT_STREQ(e.what(), "cannot write the sink");
      }
    }
    EXPECT_TRUE(caught);
    // What was put after the failure stays unwritten.
    EXPECT_EQ(sink.writes(), failAt + 1);
    EXPECT_EQ(sink.bytes(), text.substr(0, failAt * kRoom));
  }
}

// A caller that fails itself leaves the buffers it handed over to be
// written, as they would have been on one thread.
TEST(WriteBehindThreadTest, WhatWasHandedOverIsWrittenWhenTheCallerGivesUp) {
  const std::string text = "the first piece, then the second";
  RecordingSink sink;
  try {
    WriteBehind behind(sink, 16);
    putText(behind, text, 0, 16);
    putText(behind, text, 16, 16);
    throw std::runtime_error("the caller fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(sink.bytes(), text);
}

}  // namespace
