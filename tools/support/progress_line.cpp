// SPDX-License-Identifier: BSD-2-Clause
#include "support/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "support/quiet_thread.h"

namespace {

using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Nothing shows before this: most runs are over by then.
constexpr seconds kQuietStart{1};
// A terminal's line is redrawn this often; a log gets a line this often.
constexpr milliseconds kRedraw{250};
// The first line of a log does not wait for this, since tick() writes it as soon as the quiet
// start is over; only the lines after it are spaced so.
constexpr seconds kLogLine{5};
// The rate is that of the last few seconds, so that a stall or a burst
// shows soon and the time left follows it.
constexpr seconds kRateSpan{3};

// The line being drawn, for ProgressHidden; one at a time.
std::atomic<ProgressLine*> activeLine{nullptr};

// Divides by 1024 until the value is below 1024 or the units run out, so 1536 gives "1.5 KiB".
// Below 1024 no decimal is shown: 512 gives "512 B".
std::string humanBytes(double bytes) {
  static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(static_cast<uint64_t>(bytes)) + " B";
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(units)) bytes /= 1024, ++unit;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes, units[unit]);
  return text;
}

// "0:05", "12:34", "1:02:03".
std::string clockTime(double secondsLeft) {
  // Rounded up, so that work still to be done does not read "0:00": 4.2 seconds left gives "0:05".
  const uint64_t s = static_cast<uint64_t>(std::ceil(secondsLeft));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu",
                  static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60),
                  static_cast<unsigned long long>(s % 60));
  else
    std::snprintf(text, sizeof text, "%llu:%02llu",
                  static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  return text;
}

std::string joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts)
    text += (text.empty() ? "" : ", ") + part;
  return text;
}

// The terminal's width, or 0 when it does not say.
size_t terminalColumns(int fd) {
  // Zeroed first. A width of 0 makes draw() leave the text uncut.
  struct winsize size {};
  return ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

ProgressMode progressModeOf(const Arguments& arguments) {
  ProgressMode mode = ProgressMode::WhenTerminal;
  for (const auto& given : arguments.given) {
    if (given.first == "--progress") mode = ProgressMode::Always;
    if (given.first == "--no-progress") mode = ProgressMode::Never;
  }
  return mode;
}

std::string progressText(const ProgressFigures& f) {
  std::vector<std::string> parts;
  if (f.filesTotal > 1)
    parts.push_back(std::to_string(f.filesDone) + " of " +
                    std::to_string(f.filesTotal) + " files");
  std::string bytes = humanBytes(static_cast<double>(f.bytesDone));
  if (f.bytesTotalKnown) {
    // An empty total counts as complete, which also avoids dividing by zero. The fraction is
    // dropped, so 999 of 1000 bytes is 99%, and the cap below holds when more bytes were done than
    // expected.
    const uint64_t percent =
        f.bytesTotal == 0
            ? 100
            : static_cast<uint64_t>(static_cast<double>(f.bytesDone) * 100 /
                                    static_cast<double>(f.bytesTotal));
    bytes += " of " + humanBytes(static_cast<double>(f.bytesTotal)) + " (" +
             std::to_string(std::min<uint64_t>(percent, 100)) + "%)";
  }
  parts.push_back(bytes);
  if (f.bytesPerSecond > 0) {
    parts.push_back(humanBytes(f.bytesPerSecond) + "/s");
    // The test keeps the unsigned subtraction from wrapping once the bytes done reach or pass the
    // total. With 300 MiB left at 100 MiB/s this adds "0:03 left".
    if (f.bytesTotalKnown && f.bytesDone < f.bytesTotal)
      parts.push_back(
          clockTime(static_cast<double>(f.bytesTotal - f.bytesDone) /
                    f.bytesPerSecond) +
          " left");
  }
  return f.label + ": " + (f.stage.empty() ? "" : f.stage + ": ") +
         joined(parts);
}

// The helper starts in the body, once every member it reads is initialized. When it cannot be
// started the work goes on without a line, and finish() and the destructor then have nothing to
// do.
ProgressLine::ProgressLine(std::string label, ProgressMode mode, int fd)
    : label_(std::move(label)),
      fd_(fd),
      terminal_(isatty(fd) == 1),
      active_(mode == ProgressMode::Always ||
              (mode == ProgressMode::WhenTerminal && terminal_)),
      start_(Clock::now()),
      rateSamples_{{start_, 0}} {
  if (!active_) return;
  started_ = startQuietThread(thread_, run, this);
  if (started_) activeLine = this;
}

ProgressLine::~ProgressLine() {
  if (!started_) return;
  {
    // Erasing and setting ending_ under one lock leaves the helper no chance to redraw in between.
    // The lock must be released before the join, because tick() needs it to leave its wait.
    const std::lock_guard<std::mutex> lock(mutex_);
    erase();
    ending_ = true;
  }
  changed_.notify_all();
  pthread_join(thread_, nullptr);
  activeLine = nullptr;
}

void ProgressLine::countTotalsWhenShown(
    std::function<void(ProgressLine&)> count) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Only stored here: tick() runs it once on the helper, and work that ends within the quiet start
  // never pays for it.
  countTotals_ = std::move(count);
}

void ProgressLine::nextStage(const std::string& stage, uint64_t bytesTotal) {
  const std::lock_guard<std::mutex> lock(mutex_);
  stage_ = stage;
  bytesDone_ = 0;
  bytesTotal_ = bytesTotal;
  bytesExpected_ = true;
  bytesUnknown_ = false;
  // The old samples hold counts of the previous stage and would not compare with a count restarted
  // at 0. With the rate at 0 too, it stays off the line until a second sample gives a new one.
  rateSamples_.clear();
  bytesPerSecond_ = 0;
}

void ProgressLine::finish() {
  if (!started_) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A log that has shown nothing so far gets no last line either, so quick runs stay quiet
    // there.
    if (!terminal_ && shown_)
      writeOut(progressText(figures(Clock::now())) + "\n");
    erase();
    ending_ = true;
  }
  changed_.notify_all();
  pthread_join(thread_, nullptr);
  // Makes the destructor return at once instead of joining the thread a second time.
  started_ = false;
  activeLine = nullptr;
}

void* ProgressLine::run(void* self) {
  static_cast<ProgressLine*>(self)->tick();
  return nullptr;
}

// Called with mutex_ held, and each call also records a sample. Looking at the second sample
// before dropping the first keeps one that reaches back the whole span: with samples every 0.25 s,
// at 10.25 s the front is the one taken at 7.25 s.
ProgressFigures ProgressLine::figures(Clock::time_point now) {
  ProgressFigures f;
  f.label = label_;
  f.stage = stage_;
  f.bytesDone = bytesDone_;
  f.bytesTotal = bytesTotal_;
  f.bytesTotalKnown = bytesExpected_ && !bytesUnknown_;
  f.filesDone = filesDone_;
  f.filesTotal = filesTotal_;
  // The rate since the oldest figure kept, at most kRateSpan back.
  while (rateSamples_.size() > 1 && now - rateSamples_[1].at >= kRateSpan)
    rateSamples_.pop_front();
  if (!rateSamples_.empty()) {
    const RateSample& oldest = rateSamples_.front();
    const double span = duration<double>(now - oldest.at).count();
    // Otherwise the last rate stands; the byte test also keeps the unsigned difference from
    // wrapping.
    if (span > 0 && f.bytesDone >= oldest.bytes)
      bytesPerSecond_ = static_cast<double>(f.bytesDone - oldest.bytes) / span;
  }
  rateSamples_.push_back({now, f.bytesDone});
  f.bytesPerSecond = bytesPerSecond_;
  return f;
}

void ProgressLine::tick() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    // Wakes after kRedraw, or at once when ending_ is set, so the end of the work is not held up
    // by a redraw interval.
    changed_.wait_for(lock, kRedraw, [&] { return ending_; });
    const Clock::time_point now = Clock::now();
    if (ending_ || now - start_ < kQuietStart) continue;
    if (countTotals_) {
      // Moved out and cleared under the lock, so it runs once. It runs unlocked because counting
      // many files may take long, and finish() or a ProgressHidden would wait for the mutex all
      // that time.
      const std::function<void(ProgressLine&)> count = std::move(countTotals_);
      countTotals_ = nullptr;
      lock.unlock();
      count(*this);
      lock.lock();
      // The work may have ended during the count, and a line drawn now would stay on the terminal
      // after the erase.
      if (ending_) break;
    }
    const std::string text = progressText(figures(now));
    if (terminal_) {
      draw(text);
    } else if (!shown_ || now - lastLine_ >= kLogLine) {
      writeOut(text + "\n");
      lastLine_ = now;
    }
  }
}

// Redraws in place, cut to the terminal's width so that it never wraps
// onto a second row, which a carriage return could not take back.
void ProgressLine::draw(const std::string& text) {
  const size_t columns = terminalColumns(fd_);
  std::string shown = text;
  // One column stays free for the cursor: at 80 columns, a text of 95 bytes is cut to 79.
  if (columns > 1 && shown.size() > columns - 1) shown.resize(columns - 1);
  std::string out = "\r" + shown;
  // Covers the tail of a longer line before it: 44 bytes after 50 get 6 blanks.
  if (shown.size() < drawnWidth_) out.append(drawnWidth_ - shown.size(), ' ');
  writeOut(out);
  drawnWidth_ = shown.size();
}

// Blanks over the line and the cursor back at its start: no control
// sequence a terminal might not know.
void ProgressLine::erase() {
  if (drawnWidth_ == 0) return;
  writeOut("\r" + std::string(drawnWidth_, ' ') + "\r");
  drawnWidth_ = 0;
}

// A failed write is left alone: the progress is no part of the results.
void ProgressLine::writeOut(const std::string& text) {
  // Set even if the write then fails. Callers hold mutex_, which keeps lines from mixing.
  shown_ = true;
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = write(fd_, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

ProgressHidden::ProgressHidden() : line_(activeLine.load()) {
  if (!line_) return;
  // Held until the destructor, so the helper cannot redraw meanwhile. The mutex is not recursive:
  // a thread must not create a second ProgressHidden, or call nextStage() or finish(), while it
  // holds one.
  line_->mutex_.lock();
  line_->erase();
}

ProgressHidden::~ProgressHidden() {
  if (line_) line_->mutex_.unlock();
}
