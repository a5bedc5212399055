// SPDX-License-Identifier: BSD-2-Clause
#include "released_blocks.h"

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include "sanitized.h"

namespace quarn_test {
namespace {

thread_local ReleaseWatch* active = nullptr;

}  // namespace

ReleaseWatch::ReleaseWatch(Look look, void* context)
    : look_(look), context_(context) {
  active = this;
}

ReleaseWatch::~ReleaseWatch() { active = nullptr; }

void ReleaseWatch::inspect(const void* block, size_t bytes) {
  ReleaseWatch* watch = active;
  if (!watch || !block) return;
  active = nullptr;  // what the look itself does is not watched
  ++watch->released_;
  watch->look_(watch->context_, static_cast<const unsigned char*>(block),
               bytes);
  active = watch;
}

}  // namespace quarn_test

#if QUARN_TEST_SANITIZED
// The sanitizers' public allocator interface.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t),
    void (*free_hook)(const volatile void*));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

namespace {

void onMalloc(const volatile void*, size_t) {}

void onFree(const volatile void* p) {
  if (p)
    quarn_test::ReleaseWatch::inspect(const_cast<const void*>(p),
                                      __sanitizer_get_allocated_size(p));
}

const int hooksInstalled =
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);

}  // namespace
#else
// The C library's own allocator, which these hand every call on to.
extern "C" void* __libc_malloc(size_t n);
extern "C" void* __libc_realloc(void* p, size_t n);
extern "C" void* __libc_memalign(size_t alignment, size_t n);
extern "C" void __libc_free(void* p);

namespace {

// A block's usable size may pass what was asked for, and the bytes behind
// the request hold whatever an earlier use of the memory left there: a
// test's own key, say. They are zeroed as the block is handed out, so that
// what a released block holds is only what its owner wrote.
void* clearedFrom(void* p, size_t from) {
  if (p) {
    const size_t usable = malloc_usable_size(p);
    if (usable > from) memset(static_cast<char*>(p) + from, 0, usable - from);
  }
  return p;
}

}  // namespace

extern "C" void* malloc(size_t n) noexcept {
  return clearedFrom(__libc_malloc(n), 0);
}

extern "C" void* realloc(void* p, size_t n) noexcept {
  return clearedFrom(__libc_realloc(p, n), n);
}

extern "C" void* memalign(size_t alignment, size_t n) noexcept {
  return clearedFrom(__libc_memalign(alignment, n), 0);
}

extern "C" void* aligned_alloc(size_t alignment, size_t n) noexcept {
  return memalign(alignment, n);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t n) noexcept {
  void* p = memalign(alignment, n);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

extern "C" void free(void* p) noexcept {
  if (p) quarn_test::ReleaseWatch::inspect(p, malloc_usable_size(p));
  __libc_free(p);
}
#endif
