// SPDX-License-Identifier: BSD-2-Clause
// What a container's AES-128 key, the library key or a key object, is made
// into once, when it is installed or made, and then only read: the schedule
// and the inverse cipher's keys, as the span kernels read them, and the
// ciphertext of the head's constant part.
#ifndef QUARN_CONTAINER_KEYS_H
#define QUARN_CONTAINER_KEYS_H

#include <cstddef>

#include "container/container_format.h"
#include "kernels/aes/aes_kernels.h"
#include "kernels/aes/aes_sizes.h"

namespace quarn::detail {

// The expanded AES-128 key of a container: bytes of one of its two forms.
constexpr size_t kContainerScheduleBytes = aesScheduleBytes(kAes128Rounds);

struct ContainerKeys {
  AesSpanKeys spanKeys() const { return {schedule, inverse}; }


  // FIPS-197's schedule, which begins with the key itself (5.2).
  alignas(16) unsigned char schedule[kContainerScheduleBytes];
  alignas(16) unsigned char inverse[kContainerScheduleBytes];
  // The first kConstantHeadBytes of every container sealed under the key:
  // their plaintext never changes, so neither does their ciphertext, and a
  // seal copies it instead of encrypting it again. Not a secret: every
  // container begins with it.
  alignas(16) unsigned char constantHead[kConstantHeadBytes];
  // The kernel set the keys were made with, and every call under them runs.
  const AesKernels* kernels;
};

// The kernel set container keys are made with. The first call in a process
// makes the kernel choice, which may allocate (and throw): whoever makes a
// key calls this before it takes the key's memory, so that a failure leaves
// nothing to undo.
const AesKernels& containerKernels();

// Makes keys from the 16 key bytes at key, on containerKernels().
void expandContainerKey(const unsigned char* key, ContainerKeys& keys);

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_KEYS_H
