// SPDX-License-Identifier: BSD-2-Clause
#include "input/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>

#include "support/command_errors.h"
#include "support/pieces.h"
#include "support/quiet_thread.h"
#include "support/shell_quoting.h"
#include "support/standard_streams.h"

namespace {

// The bytes a regular file holds from the descriptor's offset on.
uint64_t bytesLeft(int fd, const struct stat& st) {
  const off_t at = std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0);
  return st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
}

}  // namespace

std::string inputName(const std::string& path) {
  return path == "-" ? "standard input" : quoteForMessage(path);
}

InputFile::InputFile(const std::string& path) : name_(inputName(path)) {
  if (path == "-") {
    if (isClosedStandardStream(STDIN_FILENO))
      throw Failure("cannot read " + name_ + ": it is closed");
    fd_ = STDIN_FILENO;
  } else {
    owned_ = FileDescriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!owned_.valid()) throw Failure(describeErrno("cannot read", name_));
    fd_ = owned_.get();
  }
  struct stat st;
  if (fstat(fd_, &st) != 0) throw Failure(describeErrno("cannot read", name_));
  if (S_ISDIR(st.st_mode))
    throw Failure("cannot read " + name_ + ": it is a directory");
  sized_ = S_ISREG(st.st_mode);
  if (sized_) size_ = bytesLeft(fd_, st);
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

size_t InputFile::read(unsigned char* data, size_t n) {
  const size_t got = readUpTo(data, n);
  if (sized_) countSized(got, got < n);
  return got;
}

// Pipes and terminals give what they hold at the moment, so a piece may
// take several reads.
size_t InputFile::readUpTo(unsigned char* data, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, data + got, n - got);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      throw Failure(describeErrno("cannot read", name_));
    }
    got += static_cast<size_t>(r);
  }
  return got;
}

// A command took its measure of the input from size(): a container's
// length, the blocks of a cipher. A file that ends short of that size, or
// goes on past it, was shrunk or grown by someone else while it was read,
// and what was read is no version of it. Refused as soon as it shows, so
// the piece that shows it is never handed on.
void InputFile::countSized(size_t got, bool ended) {
  const auto changed = [this](const std::string& since) {
    return Failure("cannot read " + name_ +
                   ": it changed size while it was read (its size was " +
                   std::to_string(size_) + " when reading began, " + since +
                   ")");
  };
  taken_ += got;
  if (taken_ > size_) throw changed("and it went on past that");
  if (ended && taken_ < size_)
    throw changed(std::to_string(taken_) + " when it ended");
}

namespace {

// Two buffers that a thread of its own (quiet_thread.h) fills from a
// regular file in turn, each as soon as the caller has given it back.
class ReadAhead {
 public:
  ReadAhead(InputFile& in, size_t n)
      : in_(in), n_(n), buffers_{pieceBuffer(n), pieceBuffer(n)} {}
  ~ReadAhead() {
    if (!started_) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
    pthread_join(thread_, nullptr);
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // Starts the thread; false when there cannot be one.
  bool start() {
    started_ = startQuietThread(thread_, run, this);
    return started_;
  }

  // Waits for the next piece and gives it to take; false once the input
  // has ended.
  bool takeNext(const std::function<void(unsigned char*, size_t)>& take) {
    Slot& slot = slots_[next_];
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return slot.full; });
      if (slot.failure) std::rethrow_exception(slot.failure);
    }
    if (slot.bytes) take(buffers_[next_].data(), slot.bytes);
    const bool more = slot.bytes == n_;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      slot.full = false;
    }
    changed_.notify_all();
    next_ ^= 1;
    return more;
  }

 private:
  struct Slot {
    bool full = false;
    size_t bytes = 0;
    std::exception_ptr failure;
  };

  static void* run(void* self) {
    static_cast<ReadAhead*>(self)->fill();
    return nullptr;
  }

  void fill() {
    for (int i = 0;; i ^= 1) {
      Slot& slot = slots_[i];
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return stopped_ || !slot.full; });
        if (stopped_) return;
      }
      size_t bytes = 0;
      std::exception_ptr failure;
      try {
        bytes = in_.read(buffers_[i].data(), n_);
      } catch (...) {
        failure = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        slot.bytes = bytes;
        slot.failure = failure;
        slot.full = true;
      }
      changed_.notify_all();
      if (failure || bytes < n_) return;
    }
  }

  InputFile& in_;
  const size_t n_;
  quarn::detail::SecretBuffer buffers_[2];
  Slot slots_[2];
  int next_ = 0;
  bool stopped_ = false;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  pthread_t thread_{};
};

}  // namespace

void readPieces(InputFile& in, size_t n,
                const std::function<void(unsigned char*, size_t)>& take) {
  if (in.sized()) {
    ReadAhead ahead(in, n);
    if (ahead.start()) {
      while (ahead.takeNext(take)) {
      }
      return;
    }
  }
  quarn::detail::SecretBuffer buffer = pieceBuffer(n);
  for (;;) {
    const size_t got = in.read(buffer.data(), n);
    if (got) take(buffer.data(), got);
    if (got < n) return;
  }
}
