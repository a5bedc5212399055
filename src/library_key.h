// The library key: the AES-128 key that every seal and open runs under. It
// lives in the exported aes_key, guarded by one lock: seals and opens read
// it under a shared lock, installing a key takes the lock exclusively.
// While no key is in place, every use tries the key file named by
// QUARN_KEY_FILE.
#ifndef QUARN_LIBRARY_KEY_H
#define QUARN_LIBRARY_KEY_H

#include <cstddef>

#include "aes_kernels.h"
#include "aes_sizes.h"

namespace quarn::detail {

constexpr size_t kLibraryKeyBytes = 4 * kAes128KeyWords;

// Installs the kLibraryKeyBytes bytes at key, overwriting the old key in
// place.
void installLibraryKey(const unsigned char* key);

// Expands the library key with `expand` into roundKeys, which holds
// aesScheduleBytes(kAes128Rounds) bytes. Returns false when there is no key,
// not even in the key file.
bool expandLibraryKey(AesKeyExpansion expand, unsigned char* roundKeys);

}  // namespace quarn::detail

#endif  // QUARN_LIBRARY_KEY_H
