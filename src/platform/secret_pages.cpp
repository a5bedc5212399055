// SPDX-License-Identifier: BSD-2-Clause
// Secret pages: madvise(MADV_DONTDUMP), mlock where the limit allows, and
// anonymous mappings of their own for the key objects.
#include "platform/secret_pages.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/secret_memory.h"

namespace quarn::detail {
namespace {

struct PageRange {
  void* start;
  size_t length;
};

// The whole pages that hold [p, p + n).
PageRange pagesHolding(const void* p, size_t n) {
  const auto first = reinterpret_cast<uintptr_t>(p) & ~(kSecretPageBytes - 1);
  const auto end = (reinterpret_cast<uintptr_t>(p) + n + kSecretPageBytes - 1) &
                   ~(kSecretPageBytes - 1);
  return {reinterpret_cast<void*>(first), end - first};
}

size_t wholePages(size_t n) {
  return (n + kSecretPageBytes - 1) / kSecretPageBytes * kSecretPageBytes;
}

}  // namespace

bool keepPagesSecret(void* p, size_t n) {
  if (!n) return true;
  const PageRange pages = pagesHolding(p, n);
  const bool leftOut = madvise(pages.start, pages.length, MADV_DONTDUMP) == 0;
  // Past RLIMIT_MEMLOCK (EPERM, ENOMEM, EAGAIN) the pages stay unlocked:
  // swap may then hold them, a dump still does not.
  (void)mlock(pages.start, pages.length);
  return leftOut;
}

void keepOutOfCoreDumps(const void* p, size_t n) {
  if (!n) return;
  const PageRange pages = pagesHolding(p, n);
  (void)madvise(pages.start, pages.length, MADV_DONTDUMP);
}

void* allocateSecretPages(size_t n) {
  const size_t length = wholePages(n ? n : 1);
  void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (!keepPagesSecret(p, length)) {
    munmap(p, length);
    return nullptr;
  }
  return p;
}

void releaseSecretPages(void* p, size_t n) {
  if (!p) return;
  secureWipe(p, n);                  // the pages past n were never written
  munmap(p, wholePages(n ? n : 1));  // also ends the lock
}

}  // namespace quarn::detail
