// SPDX-License-Identifier: BSD-2-Clause
// The progress of long work on standard error: the bytes and files done, of
// their totals where known, the rate and the time left. Nothing shows in
// the first second, so quick runs stay quiet. On a terminal the line is
// redrawn in place a few times a second and erased at the end; asked for
// where standard error is no terminal (a log), it is written a line at a
// time, every few seconds, with a last line at the end. Never on standard
// output.
//
// The figures are counted from any thread, without a lock; a helper thread
// of its own (quiet_thread.h) draws them. While one exists, whatever writes
// to standard error, or to a standard output on the same terminal, holds a
// ProgressHidden for the write, so that the line never runs into the text.
#ifndef QUARN_TOOLS_PROGRESS_LINE_H
#define QUARN_TOOLS_PROGRESS_LINE_H

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "support/arguments.h"

// --progress shows it wherever standard error goes, --no-progress never;
// neither: when standard error is a terminal. The last of the two wins.
enum class ProgressMode { WhenTerminal, Always, Never };
ProgressMode progressModeOf(const Arguments& arguments);

// The figures of one moment, as the line shows them.
struct ProgressFigures {
  std::string label;  // "quarn sha256"
  std::string stage;  // "" or what is being done, before the figures
  uint64_t bytesDone = 0, bytesTotal = 0;
  bool bytesTotalKnown = false;
  uint64_t filesDone = 0, filesTotal = 0;  // files shown when more than one
  double bytesPerSecond = 0;               // 0: not yet known
};
// "quarn sha256: 3 of 50 files, 60.0 MiB of 1.0 GiB (6%), 2.1 GiB/s,
// 0:05 left"; without the figures it does not have.
std::string progressText(const ProgressFigures& figures);

class ProgressLine {
 public:
  // `label` begins the line; `fd` is where it goes (standard error).
  ProgressLine(std::string label, ProgressMode mode, int fd = 2);
  // Erases the line and waits for the helper to return.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether the line may show at all: no counting is needed otherwise.
  bool active() const { return active_; }

  // The totals, added to as they become known (any thread). A byte total
  // is shown only when every input's size was added and none was unknown.
  void expectFiles(uint64_t n) { filesTotal_ += n; }
  void expectBytes(uint64_t n) {
    bytesTotal_ += n;
    bytesExpected_ = true;
  }
  void expectUnknownBytes() { bytesUnknown_ = true; }
  // Work for the helper to do before the line first shows, off the
  // command's path (the totals of many files, which quick runs never need).
  void countTotalsWhenShown(std::function<void(ProgressLine&)> count);

  // What is done (any thread).
  void addBytes(uint64_t n) {
    bytesDone_.fetch_add(n, std::memory_order_relaxed);
  }
  void addFiles(uint64_t n = 1) {
    filesDone_.fetch_add(n, std::memory_order_relaxed);
  }

  // A new stage of the work, its bytes counted from 0 of `bytesTotal`.
  void nextStage(const std::string& stage, uint64_t bytesTotal);

  // The work is done: the line is erased (on a terminal) or its last line
  // written (in a log, when one was).
  void finish();

 private:
  friend class ProgressHidden;
  using Clock = std::chrono::steady_clock;

  static void* run(void* self);
  void tick();
  ProgressFigures figures(Clock::time_point now);
  void draw(const std::string& text);
  void erase();
  void writeOut(const std::string& text);

  const std::string label_;
  const int fd_;
  const bool terminal_;
  const bool active_;
  const Clock::time_point start_;

  std::atomic<uint64_t> bytesDone_{0}, bytesTotal_{0};
  std::atomic<uint64_t> filesDone_{0}, filesTotal_{0};
  std::atomic<bool> bytesExpected_{false}, bytesUnknown_{false};

  std::mutex mutex_;  // the drawing, the stage, the rate and ending_
  std::condition_variable changed_;
  bool ending_ = false;
  std::function<void(ProgressLine&)> countTotals_;
  std::string stage_;
  // The rate over the last few seconds: the bytes done at each tick.
  struct RateSample {
    Clock::time_point at;
    uint64_t bytes;
  };
  std::deque<RateSample> rateSamples_;
  double bytesPerSecond_ = 0;
  size_t drawnWidth_ = 0;  // of the line on the terminal now; 0: none
  bool shown_ = false;     // a line was written
  Clock::time_point lastLine_;
  bool started_ = false;
  pthread_t thread_{};
};

// For the time it lives, the progress line, if one is drawn, is off the
// terminal; it comes back at the next redraw.
class ProgressHidden {
 public:
  ProgressHidden();
  ~ProgressHidden();
  ProgressHidden(const ProgressHidden&) = delete;
  ProgressHidden& operator=(const ProgressHidden&) = delete;

 private:
  ProgressLine* line_;
};

#endif  // QUARN_TOOLS_PROGRESS_LINE_H
