// SPDX-License-Identifier: BSD-2-Clause
// Pages for key material: left out of core dumps (MADV_DONTDUMP) and kept in
// RAM (mlock) where RLIMIT_MEMLOCK allows, so that neither a dump nor swap
// holds a key. Locking is asked for, never required: past the limit the
// pages are only left out of dumps.
#ifndef QUARN_SECRET_PAGES_H
#define QUARN_SECRET_PAGES_H

#include <cstddef>
#include <new>
#include <utility>

namespace quarn::detail {

// The x86-64 base page, the unit in which pages are marked.
constexpr size_t kSecretPageBytes = 4096;

// Marks the whole pages that hold the n bytes at p as secret. For memory
// whose pages belong to the caller alone; false when the dump exclusion was
// refused (locking may fail either way). Marking twice does no harm; a
// forked child, which does not inherit locks, locks the pages again.
bool keepPagesSecret(void* p, size_t n);

// Leaves the pages that hold the n bytes at p out of core dumps, without
// locking them: for bytes that share their pages with memory of others,
// which must stay free to be released.
void keepOutOfCoreDumps(const void* p, size_t n);

// n bytes of fresh, zeroed pages of their own, marked as keepPagesSecret
// does; nullptr when the memory or the dump exclusion cannot be had.
void* allocateSecretPages(size_t n);

// Wipes and unmaps memory from allocateSecretPages(n); p may be null.
void releaseSecretPages(void* p, size_t n);

// A T made in secret pages of its own (T's constructor must not throw), or
// nullptr when they cannot be had; deleteSecret destroys and releases it.
template <class T, class... Args>
T* newSecret(Args&&... args) {
  void* p = allocateSecretPages(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void deleteSecret(T* t) {
  if (!t) return;
  t->~T();
  releaseSecretPages(t, sizeof(T));
}

}  // namespace quarn::detail

#endif  // QUARN_SECRET_PAGES_H
