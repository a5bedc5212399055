// Clearing the vector register file.
//
// Keys, round keys and cipher state pass through the XMM/YMM/ZMM registers,
// in the kernels and in the C library's copy routines. The SysV ABI makes
// every vector register caller-saved, so nothing clears them on return; the
// next save of the register file (a signal frame, a context switch seen by a
// debugger, the dynamic linker's lazy resolver) would write them to memory
// that nothing wipes.
#ifndef QUARN_VECTOR_REGISTERS_H
#define QUARN_VECTOR_REGISTERS_H

namespace quarn::detail {

// Zeroes every vector register the process can use: VZEROALL where the OS
// saves YMM state (with ZMM16..31 too where it saves ZMM state), otherwise
// XMM0..15 one by one.
void clearVectorRegisters();

}  // namespace quarn::detail

#endif  // QUARN_VECTOR_REGISTERS_H
