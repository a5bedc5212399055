// SPDX-License-Identifier: BSD-2-Clause
// Transparent huge pages for the large buffers the library allocates itself.
//
// A fresh buffer is backed page by page as it is first written; at 4 KiB a
// page that is one fault every 4 KiB, which for a buffer of many megabytes
// costs more than the cipher does. Asked before the first write, the kernel
// backs the buffer with 2 MiB pages instead where it allows them
// (/sys/kernel/mm/transparent_hugepage/enabled set to "madvise" or
// "always"); elsewhere the request changes nothing.
#ifndef QUARN_HUGE_PAGES_H
#define QUARN_HUGE_PAGES_H

#include <cstddef>
#include <vector>

namespace quarn::detail {

// Asks for huge pages for the whole pages within the n bytes at p, when n
// is at least one huge page. Never fails: a refusal leaves small pages.
void adviseHugePages(void* p, size_t n);

// Grows v to n bytes (n >= v.size()), the new bytes zero. When that needs
// new storage, it takes at least twice the old size, as the vector's own
// growth does, and huge pages are asked for the new room before it is first
// touched. Throws std::bad_alloc or std::length_error and leaves v as it was
// when the storage cannot be had; within v's capacity it cannot fail.
void growZeroed(std::vector<unsigned char>& v, size_t n);

}  // namespace quarn::detail

#endif  // QUARN_HUGE_PAGES_H
