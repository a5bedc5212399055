// SPDX-License-Identifier: BSD-2-Clause
// Clearing the registers a call leaves behind.
//
// Keys, round keys and cipher state pass through the XMM/YMM/ZMM registers,
// in the kernels and in the C library's copy routines. The SysV ABI makes
// every vector register caller-saved, so nothing clears them on return; the
// next save of the register file (a signal frame, a context switch seen by a
// debugger, the dynamic linker's lazy resolver) would write them to memory
// that nothing wipes.
#ifndef QUARN_SCRATCH_REGISTERS_H
#define QUARN_SCRATCH_REGISTERS_H

namespace quarn::detail {

// Zeroes every vector register the process can use: XMM0..15, their upper
// bits where the OS saves YMM state, and ZMM16..31 where it saves ZMM
// state.
void clearVectorRegisters();

// Zeroes the AVX-512 mask registers k0..k7 where the OS saves them (and
// does nothing elsewhere): for the kernels whose loads and stores of part
// of a ZMM register write them. The masks such a kernel sets say how many
// blocks a register holds, no secret; they are cleared all the same, so
// that a call leaves no register of its own behind.
void clearOpmaskRegisters();

// Zeroes the general-purpose registers a call may leave changed under the
// SysV ABI (rax, rcx, rdx, rsi, rdi, r8..r11), then the vector registers:
// for code whose key and state live in ordinary integer registers.
void clearScratchRegisters();

// The general-purpose half of clearScratchRegisters alone: for code that
// moved a few secret bytes through them after a kernel had cleared the
// vector registers.
void clearGeneralScratchRegisters();

}  // namespace quarn::detail

#endif  // QUARN_SCRATCH_REGISTERS_H
