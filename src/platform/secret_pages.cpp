// SPDX-License-Identifier: BSD-2-Clause
// Secret pages: madvise(MADV_DONTDUMP), mlock where the limit allows, and the
// slabs of such pages that key objects and streams share.
#include "platform/secret_pages.h"

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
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

// ---- Slabs ----

namespace {

struct Slab;

// The bookkeeping before each object: the slab that holds the slot and,
// while the slot is free, the next free slot of that slab, so that a free
// object's own bytes stay all zero.
struct SlotHeader {
  Slab* slab;
  SlotHeader* nextFree;
};
static_assert(sizeof(SlotHeader) == kSecretSlotHeaderBytes);

struct Pool;

// The head of a slab's mapping; its slots follow from kFirstSlotAt.
struct Slab {
  Pool* pool;
  size_t mappingBytes;
  size_t slotBytes;
  size_t slots;           // how many the mapping holds
  size_t used;            // handed out
  size_t touched;         // slots [0, touched) have their header written
  SlotHeader* freeSlots;  // given back, each wiped
  Slab* previous;         // the pool's list of slabs with a free slot
  Slab* next;
};

constexpr size_t kFirstSlotAt =
    (sizeof(Slab) + kSecretSlotGrain - 1) / kSecretSlotGrain * kSecretSlotGrain;
static_assert(kFirstSlotAt + secretSlotBytes(kLargestSecretObjectBytes) <=
              kSmallestSecretSlabBytes);

// The slabs of one slot size. Its open list holds every slab with a free
// slot, empty ones included; full ones are reached only from their slots.
struct Pool {
  Slab* open;
  size_t slabs;
  size_t emptySlabs;
  size_t mappedBytes;
};

// One pool per slot size, a grain apart.
constexpr size_t kPools =
    secretSlotBytes(kLargestSecretObjectBytes) / kSecretSlotGrain;

// A mapping that could be neither left out of core dumps nor unmapped. It
// was never written but for this link, so it holds nothing; it is tried
// again before any new mapping is made.
struct UnsecuredMapping {
  UnsecuredMapping* next;
  size_t bytes;
};

// One lock for every pool, held only for a few list operations: never
// across a system call, a wipe or another lock, so that no lock of the
// library is ever taken while it is held, nor it while one is.
pthread_mutex_t poolLock = PTHREAD_MUTEX_INITIALIZER;
Pool pools[kPools];
UnsecuredMapping* unsecured;
thread_local bool poolLockedHere = false;

// fork() copies only the thread that forks, so the child could find the
// lock held for ever by a thread it does not have, or a list halfway
// through a change. So a fork first takes the lock, and the child goes on
// with a fresh one. A thread that forks while it holds the lock itself (a
// signal handler that forks) waits for nothing; in the child the fresh lock
// is taken again for that thread, which goes on to release it. A slab that
// another thread was mapping or unmapping at the fork, outside the lock, is
// lost to the child: it holds no object, and so nothing but zeros.
void beforeFork() {
  if (!poolLockedHere) pthread_mutex_lock(&poolLock);
}

void afterForkInParent() {
  if (!poolLockedHere) pthread_mutex_unlock(&poolLock);
}

void afterForkInChild() {
  pthread_mutex_init(&poolLock, nullptr);
  if (poolLockedHere) pthread_mutex_lock(&poolLock);
}

// Without memory for the handlers a fork is unsafe for a child that makes
// key objects; nothing else depends on them.
void registerForkHandlers() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
  });
}

class PoolLock {
 public:
  PoolLock() {
    registerForkHandlers();
    pthread_mutex_lock(&poolLock);
    poolLockedHere = true;
  }
  ~PoolLock() {
    poolLockedHere = false;
    pthread_mutex_unlock(&poolLock);
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
};

// ---- Mappings, outside the lock ----

struct Mapping {
  void* start;
  size_t bytes;
};

Mapping takeUnsecuredMapping() {
  const PoolLock lock;
  UnsecuredMapping* m = unsecured;
  if (!m) return {nullptr, 0};
  unsecured = m->next;
  return {m, m->bytes};
}

void keepUnsecuredMapping(Mapping m) {
  const PoolLock lock;
  unsecured = new (m.start) UnsecuredMapping{unsecured, m.bytes};
}

// A mapping of `bytes` (or one kept from a failure before) left out of
// core dumps, and locked where the limit allows; none when it cannot be
// had. A mapping whose pages could not be left out is never used: it is
// unmapped, or kept for a later try when even that fails.
Mapping mapSecretPages(size_t bytes) {
  Mapping m = takeUnsecuredMapping();
  if (!m.start) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return {nullptr, 0};
    m = {p, bytes};
  }
  if (keepPagesSecret(m.start, m.bytes)) return m;
  if (munmap(m.start, m.bytes) != 0) keepUnsecuredMapping(m);
  return {nullptr, 0};
}

Slab* newSlab(Pool& pool, size_t slotBytes, size_t bytes) {
  const Mapping m = mapSecretPages(bytes);
  if (!m.start) return nullptr;
  return new (m.start) Slab{
      &pool,   m.bytes, slotBytes, (m.bytes - kFirstSlotAt) / slotBytes, 0, 0,
      nullptr, nullptr, nullptr};
}

// ---- The pools' lists, under the lock ----

void linkOpen(Pool& pool, Slab& slab) {
  slab.previous = nullptr;
  slab.next = pool.open;
  if (pool.open) pool.open->previous = &slab;
  pool.open = &slab;
}

void unlinkOpen(Pool& pool, Slab& slab) {
  (slab.previous ? slab.previous->next : pool.open) = slab.next;
  if (slab.next) slab.next->previous = slab.previous;
}

void addEmptySlab(Pool& pool, Slab& slab) {
  ++pool.slabs;
  ++pool.emptySlabs;
  pool.mappedBytes += slab.mappingBytes;
  linkOpen(pool, slab);
}

// Takes an empty slab out of its pool, onto the chain of slabs to unmap.
void detachEmptySlab(Pool& pool, Slab& slab, Slab*& chain) {
  unlinkOpen(pool, slab);
  --pool.slabs;
  --pool.emptySlabs;
  pool.mappedBytes -= slab.mappingBytes;
  slab.next = chain;
  chain = &slab;
}

// Each new slab is as large as the pool's slabs together, within the
// bounds: few mappings for many objects, little memory for few.
size_t nextSlabBytes(const Pool& pool) {
  return std::clamp(pool.mappedBytes, kSmallestSecretSlabBytes,
                    kLargestSecretSlabBytes);
}

SlotHeader* slotAt(Slab& slab, size_t i) {
  return reinterpret_cast<SlotHeader*>(reinterpret_cast<unsigned char*>(&slab) +
                                       kFirstSlotAt + i * slab.slotBytes);
}

// A free slot of the pool, or nullptr when every slab is full.
SlotHeader* takeSlot(Pool& pool) {
  Slab* slab = pool.open;
  if (!slab) return nullptr;
  SlotHeader* slot = slab->freeSlots;
  if (slot) {
    slab->freeSlots = slot->nextFree;
    slot->nextFree = nullptr;
  } else {
    slot = slotAt(*slab, slab->touched++);
    slot->slab = slab;
  }
  if (slab->used++ == 0) --pool.emptySlabs;
  if (slab->used == slab->slots) unlinkOpen(pool, *slab);
  return slot;
}

// The empty slabs to give back once `emptied` is empty: while the pool has
// objects, any but one; once it has none, all but one of the smallest, so
// that memory goes back to what it was while a loop that makes and frees
// one object maps nothing.
Slab* slabsToUnmap(Pool& pool, Slab& emptied) {
  Slab* chain = nullptr;
  if (pool.emptySlabs < pool.slabs) {
    if (pool.emptySlabs > 1) detachEmptySlab(pool, emptied, chain);
    return chain;
  }
  bool keptOne = false;
  for (Slab* slab = pool.open; slab;) {
    Slab* next = slab->next;
    if (!keptOne && slab->mappingBytes == kSmallestSecretSlabBytes)
      keptOne = true;
    else
      detachEmptySlab(pool, *slab, chain);
    slab = next;
  }
  return chain;
}

// Puts a wiped slot back; returns the slabs to unmap, out of the pool.
Slab* returnSlot(Slab& slab, SlotHeader* slot) {
  Pool& pool = *slab.pool;
  slot->nextFree = slab.freeSlots;
  slab.freeSlots = slot;
  if (slab.used-- == slab.slots) linkOpen(pool, slab);
  if (slab.used) return nullptr;
  ++pool.emptySlabs;
  return slabsToUnmap(pool, slab);
}

// Unmaps the chain's slabs (whose slots are all wiped). A slab the kernel
// will not unmap (munmap may need a mapping more to split one, past
// vm.max_map_count) goes back to its pool, empty, for reuse before any new
// slab is mapped; it is tried again when the pool is next left empty.
void unmapSlabs(Slab* chain) {
  while (chain) {
    Slab& slab = *chain;
    chain = slab.next;
    if (munmap(&slab, slab.mappingBytes) == 0) continue;
    const PoolLock lock;
    addEmptySlab(*slab.pool, slab);
  }
}

}  // namespace

void* allocateSecret(size_t n) {
  const size_t slotBytes = secretSlotBytes(n);
  Pool& pool = pools[slotBytes / kSecretSlotGrain - 1];
  size_t slabBytes = 0;
  {
    const PoolLock lock;
    if (SlotHeader* slot = takeSlot(pool)) return slot + 1;
    slabBytes = nextSlabBytes(pool);
  }
  // Mapped outside the lock: locking a slab faults in all its pages.
  Slab* slab = newSlab(pool, slotBytes, slabBytes);
  if (!slab) return nullptr;
  const PoolLock lock;
  addEmptySlab(pool, *slab);
  return takeSlot(pool) + 1;
}

void releaseSecret(void* p) {
  if (!p) return;
  SlotHeader* slot = static_cast<SlotHeader*>(p) - 1;
  Slab& slab = *slot->slab;
  secureWipe(p, slab.slotBytes - kSecretSlotHeaderBytes);
  Slab* unneeded = nullptr;
  {
    const PoolLock lock;
    unneeded = returnSlot(slab, slot);
  }
  unmapSlabs(unneeded);
}

}  // namespace quarn::detail
