// SPDX-License-Identifier: BSD-2-Clause
// The library-wide cipher state, aes and aes_key, and the store around the
// key: its lock, installing a key and reading the key file.
#include "keys/library_key.h"

#include <pthread.h>

#include <vector>

#include "aes.h"
#include "classes/aes_internal.h"
#include "compressor.h"
#include "dispatch/active_kernels.h"
#include "kernels/aes/aes_kernels.h"
#include "keys/key_file.h"
#include "keys/key_problem.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"
#include "platform/secret_pages.h"

// Refuses to compile unless the variable is constant-initialized, that is,
// in place before any code of the program runs.
#if defined(__clang__)
#define QUARN_CONSTANT_INITIALIZED [[clang::require_constant_initialization]]
#else
#define QUARN_CONSTANT_INITIALIZED __constinit
#endif

// Made at compile time, so that calls from static constructors that run
// before quarn's own find it in place.
QUARN_CONSTANT_INITIALIZED AES aes = AESInternal::constantAes128();
std::vector<unsigned char> aes_key;

namespace quarn::detail {
namespace {

// Everything a seal or open needs of the key. It is constant-initialized
// and never destroyed, so calls from any static constructor or destructor
// find it in a defined state. The schedule begins with the key itself, so
// the key is not kept a second time. The store fills
// pages of its own, which installing a key keeps secret (secret_pages.h).
struct alignas(kSecretPageBytes) KeyStore {
  // Writers go first: seals that keep starting cannot hold a key change off
  // for ever. Such a lock must not be taken twice by one thread, and no call
  // does.
  pthread_rwlock_t lock;
  bool hasKey;
  // aes_key is constructed and follows the key.
  bool mirrored;
  ContainerKeys keys;
};

constexpr pthread_rwlock_t kUnlocked =
    PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

QUARN_CONSTANT_INITIALIZED KeyStore store = {kUnlocked, false, false, {}};

// fork() copies only the thread that forks, so a hold or key change of any
// other thread would keep the lock taken in the child for ever, and a key
// change cut short would leave it a torn schedule. So a fork first waits, as
// a key change does, until no other thread holds the lock, and takes it
// itself: the child starts with the whole key that was in place and a fresh
// lock. A thread that forks while it holds the lock itself (a signal handler
// that forks in the middle of a seal) waits for nothing, since no other
// thread can be installing a key then; in the child the fresh lock is taken
// again for that thread's holds, which it goes on to release. The handlers
// are registered on the first use of the lock, which may come before any
// static constructor of quarn's has run; a fork before then has no lock to
// care about.

// This thread's holds on the lock: counted once taken, uncounted before
// they are released.
thread_local unsigned sharedHoldsHere = 0;
thread_local bool exclusiveHere = false;

bool thisThreadHoldsLock() { return exclusiveHere || sharedHoldsHere > 0; }

void beforeFork() {
  // Seals, opens and key changes need the kernel sets, and a choice that
  // another thread is still making would never end in the child. Without
  // memory for it a choice is left to the next use.
  try {
    activeAesKernels();
    activeSha256Blocks();
  } catch (...) {
  }
  if (!thisThreadHoldsLock()) pthread_rwlock_wrlock(&store.lock);
}

void afterForkInParent() {
  if (!thisThreadHoldsLock()) pthread_rwlock_unlock(&store.lock);
}

void afterForkInChild() {
  // The child's thread is the one that took the lock before the fork, and
  // releases it as such (so that tools which follow the lock see it free);
  // threads that waited for it at the fork are still counted in it, though
  // the child has none of them, so the child goes on with a fresh one.
  if (!thisThreadHoldsLock()) pthread_rwlock_unlock(&store.lock);
  store.lock = kUnlocked;
  if (exclusiveHere) pthread_rwlock_wrlock(&store.lock);
  for (unsigned i = 0; i < sharedHoldsHere; ++i)
    pthread_rwlock_rdlock(&store.lock);
}

// Without memory for the handlers a fork is as unsafe as it was before;
// nothing else depends on them.
void registerForkHandlers() {
  static pthread_once_t once = PTHREAD_ONCE_INIT;
  pthread_once(&once, [] {
    pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
  });
}

void lockShared() {
  registerForkHandlers();
  pthread_rwlock_rdlock(&store.lock);
  ++sharedHoldsHere;
}

void unlockShared() {
  --sharedHoldsHere;
  pthread_rwlock_unlock(&store.lock);
}

class ExclusiveLock {
 public:
  ExclusiveLock() {
    registerForkHandlers();
    pthread_rwlock_wrlock(&store.lock);
    exclusiveHere = true;
  }
  ~ExclusiveLock() {
    exclusiveHere = false;
    pthread_rwlock_unlock(&store.lock);
  }
  ExclusiveLock(const ExclusiveLock&) = delete;
  ExclusiveLock& operator=(const ExclusiveLock&) = delete;
};

// The key as aes_key shows it; the caller holds the lock exclusively.
void mirrorKeyLocked() {
  if (!store.mirrored) return;
  secureWipe(aes_key.data(), aes_key.size());
  aes_key.clear();
  if (store.hasKey)
    aes_key.assign(store.keys.schedule, store.keys.schedule + kLibraryKeyBytes);
}

void forgetLocked() {
  secureWipe(&store.keys, sizeof store.keys);
  store.hasKey = false;
  mirrorKeyLocked();
  recordKeyProblem(KeyProblem::NotLookedFor);
}

// From here on aes_key follows the key, and starts with any key installed
// before; at unload the key is wiped from both.
class KeyMirror {
 public:
  KeyMirror() {
    const ExclusiveLock lock;
    // Installing a key then never allocates, and its bytes never move. Its
    // type fixes where they live, a heap block among others', so its page
    // is left out of core dumps but not locked.
    aes_key.reserve(kLibraryKeyBytes);
    keepOutOfCoreDumps(aes_key.data(), kLibraryKeyBytes);
    store.mirrored = true;
    mirrorKeyLocked();
  }
  ~KeyMirror() {
    const ExclusiveLock lock;
    forgetLocked();
    store.mirrored = false;
  }
  KeyMirror(const KeyMirror&) = delete;
  KeyMirror& operator=(const KeyMirror&) = delete;
};

// Constructed after aes_key and so destroyed before it.
const KeyMirror keyMirror;

void installLocked(const unsigned char* key) {
  keepPagesSecret(&store, sizeof store);
  expandContainerKey(key, store.keys);
  store.hasKey = true;
  mirrorKeyLocked();
  recordKeyProblem(KeyProblem::KeyInPlace);
  // The copy into aes_key runs through the vector registers.
  clearVectorRegisters();
}

// Reads the key file named by QUARN_KEY_FILE. Returns false on any problem,
// and records which.
bool readKeyFileFromEnvironment(unsigned char* key) {
  const char* path = keyFilePathFromEnvironment();
  if (!path) {
    recordKeyProblem(KeyProblem::VariableNotSet);
    return false;
  }
  const KeyFileResult result = readKeyFile(path, key, kLibraryKeyBytes);
  recordKeyProblem(keyProblemOf(result));
  return result.status == KeyFileStatus::Ok;
}

// With no key in place, tries the key file; later calls try again until one
// is in place.
void loadKeyFileIfUnset() {
  const ExclusiveLock lock;
  if (store.hasKey) return;
  SecretArray<unsigned char, kLibraryKeyBytes> key;
  if (readKeyFileFromEnvironment(key.data())) installLocked(key.data());
}

// Takes the lock shared when a key is in place.
bool holdIfKeyed() {
  lockShared();
  if (store.hasKey) return true;
  unlockShared();
  return false;
}

}  // namespace

void installLibraryKey(const unsigned char* key) {
  const ExclusiveLock lock;
  installLocked(key);
}

void forgetLibraryKey() {
  const ExclusiveLock lock;
  forgetLocked();
}

bool LibraryKeyHold::acquire() {
  if (!holdIfKeyed()) {
    loadKeyFileIfUnset();
    if (!holdIfKeyed()) return false;
  }
  keys_ = &store.keys;
  return true;
}

void LibraryKeyHold::release() { unlockShared(); }

}  // namespace quarn::detail
