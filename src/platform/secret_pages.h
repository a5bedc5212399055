// SPDX-License-Identifier: BSD-2-Clause
// Pages for key material: left out of core dumps (MADV_DONTDUMP) and kept in
// RAM (mlock) where RLIMIT_MEMLOCK allows, so that neither a dump nor swap
// holds a key. Locking is asked for, never required: past the limit the
// pages are only left out of dumps.
//
// Small objects that hold keys (key objects and streams, of which a program
// may keep any number) share such pages: each lives in a slot of a slab, a
// mapping of secret pages that holds many slots of one size, so that the
// number of mappings grows with the memory in use, not with the objects
// (the kernel refuses a process more than vm.max_map_count of them). A
// pool's slabs grow from kSmallestSecretSlabBytes, each new one as large as
// the pool's slabs together, up to kLargestSecretSlabBytes.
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

// The sizes of the slabs, and the largest object a slot holds.
constexpr size_t kSmallestSecretSlabBytes = 16 * 1024;
constexpr size_t kLargestSecretSlabBytes = 1024 * 1024;
constexpr size_t kLargestSecretObjectBytes = 1008;

// What a slot holds before its object (the slot's own bookkeeping, never
// secret), and the multiple that slots take, a cache line, so that objects
// used by different threads never share one.
constexpr size_t kSecretSlotHeaderBytes = 16;
constexpr size_t kSecretSlotGrain = 64;

// The bytes of the slot an object of n bytes takes.
constexpr size_t secretSlotBytes(size_t n) {
  return (n + kSecretSlotHeaderBytes + kSecretSlotGrain - 1) /
         kSecretSlotGrain * kSecretSlotGrain;
}

// n (at most kLargestSecretObjectBytes) zeroed bytes in a slot of secret
// pages, aligned to 16 bytes; nullptr when no slot can be had: no memory,
// or pages that could not be left out of core dumps. Thread-safe, and safe
// to call in a child of fork().
void* allocateSecret(size_t n);

// Wipes the object at p, from allocateSecret, and gives its slot back; p
// may be null. A slab left empty goes back to the system, but for one small
// slab per slot size kept for the next object.
void releaseSecret(void* p);

// A T made in secret pages (T's constructor must not throw), or nullptr when
// they cannot be had; deleteSecret destroys and releases it.
template <class T, class... Args>
T* newSecret(Args&&... args) {
  static_assert(sizeof(T) <= kLargestSecretObjectBytes, "no slot is so large");
  static_assert(alignof(T) <= 16, "slots are aligned to 16 bytes");
  void* p = allocateSecret(sizeof(T));
  return p ? new (p) T(std::forward<Args>(args)...) : nullptr;
}

template <class T>
void deleteSecret(T* t) {
  if (!t) return;
  t->~T();
  releaseSecret(t);
}

}  // namespace quarn::detail

#endif  // QUARN_SECRET_PAGES_H
