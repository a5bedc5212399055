// SPDX-License-Identifier: BSD-2-Clause
// Every heap block released on a thread, looked at just before it goes back
// to the allocator.
//
// The test binary interposes the C library's free(), through which the
// global operator delete releases memory too (released_blocks.cpp), and its
// allocation functions, which zero the bytes of a block beyond the request
// so that a released block holds nothing its owner did not write; under
// AddressSanitizer or ThreadSanitizer, which own the allocator and hand out
// exactly the bytes asked for, their free hook does the same.
#ifndef QUARN_TESTS_RELEASED_BLOCKS_H
#define QUARN_TESTS_RELEASED_BLOCKS_H

#include <cstddef>

namespace quarn_test {

// While it lives, calls look(context, block, bytes) for each block this
// thread releases. `look` runs inside free(): it must not allocate or free.
class ReleaseWatch {
 public:
  using Look = void (*)(void* context, const unsigned char* block,
                        size_t bytes);

  ReleaseWatch(Look look, void* context);
  ~ReleaseWatch();
  ReleaseWatch(const ReleaseWatch&) = delete;
  ReleaseWatch& operator=(const ReleaseWatch&) = delete;

  // The blocks released while watching.
  size_t released() const { return released_; }

  // Called for every release in the process, with the block's usable size.
  static void inspect(const void* block, size_t bytes);

 private:
  Look look_;
  void* context_;
  size_t released_ = 0;
};

}  // namespace quarn_test

#endif  // QUARN_TESTS_RELEASED_BLOCKS_H
