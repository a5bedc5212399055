// SPDX-License-Identifier: BSD-2-Clause
#include "platform/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace quarn::detail {
namespace {

constexpr size_t kHugePageBytes = size_t{2} << 20;

uintptr_t pageBytes() {
  static const uintptr_t bytes = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

}  // namespace

void adviseHugePages(void* p, size_t n) {
  if (n < kHugePageBytes) return;
  const uintptr_t page = pageBytes();
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t first = (at + page - 1) & ~(page - 1);
  const uintptr_t end = (at + n) & ~(page - 1);
  if (end > first)
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void growZeroed(std::vector<unsigned char>& v, size_t n) {
  if (n > v.capacity()) {
    // At least doubling, as the vector itself grows, so that a caller who
    // appends many times is not copied on every call.
    v.reserve(std::max(n, 2 * v.size()));
    adviseHugePages(v.data() + v.size(), v.capacity() - v.size());
  }
  v.resize(n);
}

}  // namespace quarn::detail
