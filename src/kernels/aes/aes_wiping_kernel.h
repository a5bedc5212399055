// SPDX-License-Identifier: BSD-2-Clause
// The frame of the software sets' key expansions and block kernels. Their
// keys, round keys and state live in ordinary variables, which the compiler
// may keep in vector registers or spill to stack slots of its own that
// nothing wipes; so each runs its work, then wipes the stack the work used
// and the registers it may have left data in.
#ifndef QUARN_AES_WIPING_KERNEL_H
#define QUARN_AES_WIPING_KERNEL_H

#include <cstddef>

#include "kernels/aes/aes_kernels.h"
#include "platform/scratch_registers.h"
#include "platform/secret_memory.h"

namespace quarn::detail {

// Runs Work, whose frames take less than StackBytes, then the wipes (the
// work's frames began where the stack wipe's begins, both called from here).
template <size_t StackBytes, AesBlockKernel Work>
void wipingKernel(const unsigned char* roundKeys, unsigned int rounds,
                  unsigned char chain[16], const unsigned char* in,
                  unsigned char* out, size_t blocks) {
  Work(roundKeys, rounds, chain, in, out, blocks);
  wipeStackBelowCaller<StackBytes>();
  clearScratchRegisters();
}

// The same for a key expansion: Work is a function of its own (noinline),
// whose frames take less than StackBytes.
template <size_t StackBytes, AesKeyExpansion Work>
void wipingKeyExpansion(const unsigned char* key, unsigned int nk,
                        unsigned char* roundKeys) {
  Work(key, nk, roundKeys);
  wipeStackBelowCaller<StackBytes>();
  clearScratchRegisters();
}

}  // namespace quarn::detail

#endif  // QUARN_AES_WIPING_KERNEL_H
