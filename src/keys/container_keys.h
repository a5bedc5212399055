// SPDX-License-Identifier: BSD-2-Clause
// The round keys of a container's AES-128 key, the library key's or a key
// object's, made once when the key is installed or made and then only read:
// the schedule and the inverse cipher's keys, as the span kernels read them.
#ifndef QUARN_CONTAINER_KEYS_H
#define QUARN_CONTAINER_KEYS_H

#include <cstddef>

#include "aes/aes_kernels.h"
#include "aes/aes_sizes.h"

namespace quarn::detail {

// The expanded AES-128 key of a container: bytes of one of its two forms.
constexpr size_t kContainerScheduleBytes = aesScheduleBytes(kAes128Rounds);

struct ContainerKeys {
  AesSpanKeys spanKeys() const { return {schedule, inverse}; }

  // FIPS-197's schedule, which begins with the key itself (5.2).
  alignas(16) unsigned char schedule[kContainerScheduleBytes];
  alignas(16) unsigned char inverse[kContainerScheduleBytes];
};

// Expands the 16 key bytes at key into keys.
void expandContainerKey(const unsigned char* key, ContainerKeys& keys);

}  // namespace quarn::detail

#endif  // QUARN_CONTAINER_KEYS_H
