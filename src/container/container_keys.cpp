// SPDX-License-Identifier: BSD-2-Clause
#include "container/container_keys.h"

#include "dispatch/active_kernels.h"
#include "kernels/aes/aes_inverse_keys.h"
#include "platform/scratch_registers.h"

namespace quarn::detail {

// Turns 16 key bytes into the schedules and constant ciphertext that later seals and opens only
// read, all on the active kernel set.
const AesKernels& containerKernels() { return activeAesKernels(); }

void expandContainerKey(const unsigned char* key, ContainerKeys& keys) {
  const AesKernels& kernels = containerKernels();
  keys.kernels = &kernels;
  kernels.expandKey(key, kAes128KeyWords, keys.schedule);
  // Derived from the schedule, so expandKey has to fill that first.
  inverseRoundKeys(keys.schedule, kAes128Rounds, keys.inverse);
  // Covers 128 / 16 = 8 blocks, ending before the length field at 140, so the ciphertext suits
  // every payload length.
  const AesSpan head = {kHeaderTemplate.bytes, keys.constantHead,
                        kConstantHeadBytes / kAesBlockBytes};
  kernels.ecbEncryptSpans(keys.spanKeys(), kAes128Rounds, &head, 1, nullptr,
                          nullptr);
  // The inverse keys were made in general registers.
  clearScratchRegisters();
}

}  // namespace quarn::detail
