// SPDX-License-Identifier: BSD-2-Clause
// The library key: the AES-128 key that every seal and open runs under. It
// is kept expanded, once per installed key, in a store that is
// constant-initialized, so that calls made while static objects are still
// being constructed (quarn's own included) find it in place. One lock guards
// the store: a seal or open holds it shared for its whole length, installing
// a key holds it exclusively, so no call sees a key change halfway. A fork
// waits as a key change does, so the child gets the whole key and a lock
// that no lost thread holds. The exported aes_key follows the key once the
// library's own initialization has run. While no key is in place, every use
// tries the key file named by QUARN_KEY_FILE.
#ifndef QUARN_LIBRARY_KEY_H
#define QUARN_LIBRARY_KEY_H

#include <cstddef>

#include "container/container_keys.h"
#include "kernels/aes/aes_sizes.h"

namespace quarn::detail {

constexpr size_t kLibraryKeyBytes = 4 * kAes128KeyWords;

// Installs the kLibraryKeyBytes bytes at key: expands them, overwriting the
// old key's schedule in place. Waits for running seals and opens to end.
void installLibraryKey(const unsigned char* key);

// Returns to "no key", as at load: wipes the key's schedule and aes_key.
void forgetLibraryKey();

// The library key held steady for one seal or open.
class LibraryKeyHold {
 public:
  LibraryKeyHold() = default;
  // In line, so that a call that never took the hold (one under a key
  // object) pays nothing for it.
  ~LibraryKeyHold() {
    if (keys_) release();
  }
  LibraryKeyHold(const LibraryKeyHold&) = delete;
  LibraryKeyHold& operator=(const LibraryKeyHold&) = delete;

  // Takes the hold, at most once. With no key in place, tries the key file
  // first; false, and nothing held, when there is still none.
  bool acquire();

  // The key's round keys while held; else nullptr.
  const ContainerKeys* keys() const { return keys_; }

 private:
  void release();

  const ContainerKeys* keys_ = nullptr;
};

// The keys one seal or open runs under, held steady while the hold lives: a
// key object's, which never change, or, given none, the library key's.
class ContainerKeyHold {
 public:
  explicit ContainerKeyHold(const ContainerKeys* keys) : keys_(keys) {}

  // False, and nothing held, when the library key is wanted and there is
  // none.
  bool acquire() {
    if (keys_) return true;
    if (!library_.acquire()) return false;
    keys_ = library_.keys();
    return true;
  }

  // After a successful acquire().
  const ContainerKeys& keys() const { return *keys_; }

 private:
  const ContainerKeys* keys_;
  LibraryKeyHold library_;
};

}  // namespace quarn::detail

#endif  // QUARN_LIBRARY_KEY_H
