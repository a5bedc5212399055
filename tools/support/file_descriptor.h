// SPDX-License-Identifier: BSD-2-Clause
// An open file descriptor that is closed when it goes out of scope.
#ifndef QUARN_TOOLS_FILE_DESCRIPTOR_H
#define QUARN_TOOLS_FILE_DESCRIPTOR_H

#include <unistd.h>

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes the descriptor and returns close()'s result: 0, or -1 with
  // errno set. Closing an empty holder succeeds.
  int close() {
    const int fd = release();
    return fd < 0 ? 0 : ::close(fd);
  }

 private:
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

#endif  // QUARN_TOOLS_FILE_DESCRIPTOR_H
