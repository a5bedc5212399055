// SPDX-License-Identifier: BSD-2-Clause
#include "platform/scratch_registers.h"

#include "platform/cpu_features.h"

namespace quarn::detail {
namespace {

// The clobbers tell the compiler that nothing it keeps in these registers
// survives; ZMM16..31 need none, since code built without AVX-512 never
// allocates them.
#define QUARN_XMM_CLOBBERS                                                \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", \
      "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"

// Zeroes ZMM16..31 through their `width` names (xmm or zmm): one EVEX
// write of any width zeroes the whole register.
#define QUARN_ZERO_ONE(width, n) \
  "vpxord %%" #width #n ", %%" #width #n ", %%" #width #n "\n\t"
// clang-format off
#define QUARN_ZERO_HI16(width)                                       \
  QUARN_ZERO_ONE(width, 16) QUARN_ZERO_ONE(width, 17)                \
  QUARN_ZERO_ONE(width, 18) QUARN_ZERO_ONE(width, 19)                \
  QUARN_ZERO_ONE(width, 20) QUARN_ZERO_ONE(width, 21)                \
  QUARN_ZERO_ONE(width, 22) QUARN_ZERO_ONE(width, 23)                \
  QUARN_ZERO_ONE(width, 24) QUARN_ZERO_ONE(width, 25)                \
  QUARN_ZERO_ONE(width, 26) QUARN_ZERO_ONE(width, 27)                \
  QUARN_ZERO_ONE(width, 28) QUARN_ZERO_ONE(width, 29)                \
  QUARN_ZERO_ONE(width, 30) QUARN_ZERO_ONE(width, 31)
// clang-format on

// The low 128 bits of XMM0..15, one PXOR each: a zeroing idiom, which
// the core resolves when it renames the register, with no execution unit.
#define QUARN_ZERO_XMM_LOW16                           \
  "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\t"     \
  "pxor %%xmm2, %%xmm2\n\tpxor %%xmm3, %%xmm3\n\t"     \
  "pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"     \
  "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\t"     \
  "pxor %%xmm8, %%xmm8\n\tpxor %%xmm9, %%xmm9\n\t"     \
  "pxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t" \
  "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\t" \
  "pxor %%xmm14, %%xmm14\n\tpxor %%xmm15, %%xmm15\n\t"

// Where the OS saves YMM state, VZEROUPPER first clears the upper bits of
// registers 0..15 (to the widest length, ZMM's included), which also tells
// the core that no upper bits are in use, so the legacy-SSE PXORs after it
// and the AES-NI kernels' instructions pay no transition. VZEROALL would do
// both in one instruction, but it runs as microcode and costs more than
// all of these together (docs/performance.md), and every kernel call ends
// with a clear.
//
// The 128-bit form of the ZMM16..31 clear needs AVX512VL. Unlike the
// 512-bit one it does not drop an Intel core to its lower AVX-512 clock,
// which cost every seal and cipher call about a quarter of its speed there.
void clearZmmNarrow() {
  __asm__ volatile("vzeroupper\n\t" QUARN_ZERO_XMM_LOW16 QUARN_ZERO_HI16(xmm)::
                       : QUARN_XMM_CLOBBERS);
}

void clearZmmWide() {
  __asm__ volatile("vzeroupper\n\t" QUARN_ZERO_XMM_LOW16 QUARN_ZERO_HI16(zmm)::
                       : QUARN_XMM_CLOBBERS);
}

void clearYmm() {
  __asm__ volatile("vzeroupper\n\t" QUARN_ZERO_XMM_LOW16::: QUARN_XMM_CLOBBERS);
}

void clearXmm() {
  __asm__ volatile(QUARN_ZERO_XMM_LOW16::: QUARN_XMM_CLOBBERS);
}

// KXORW zeroes all 64 bits of its destination, k0 included (k0 cannot
// select elements, but it can be written and it is saved with the rest).
// No clobbers, as for ZMM16..31: code built without AVX-512 never
// allocates a mask register, and the callers, which are, see a call, across
// which the ABI keeps none.
void clearOpmasks() {
  __asm__ volatile(
      "kxorw %k0, %k0, %k0\n\tkxorw %k1, %k1, %k1\n\t"
      "kxorw %k2, %k2, %k2\n\tkxorw %k3, %k3, %k3\n\t"
      "kxorw %k4, %k4, %k4\n\tkxorw %k5, %k5, %k5\n\t"
      "kxorw %k6, %k6, %k6\n\tkxorw %k7, %k7, %k7");
}

void noOpmasks() {}

void clearGeneralScratch() {
  __asm__ volatile(
      "xorl %%eax, %%eax\n\t"
      "xorl %%ecx, %%ecx\n\t"
      "xorl %%edx, %%edx\n\t"
      "xorl %%esi, %%esi\n\t"
      "xorl %%edi, %%edi\n\t"
      "xorl %%r8d, %%r8d\n\t"
      "xorl %%r9d, %%r9d\n\t"
      "xorl %%r10d, %%r10d\n\t"
      "xorl %%r11d, %%r11d" ::
          : "rax", "rcx", "rdx", "rsi", "rdi", "r8", "r9", "r10", "r11", "cc");
}

}  // namespace

void clearScratchRegisters() {
  clearGeneralScratch();
  clearVectorRegisters();
}

void clearGeneralScratchRegisters() { clearGeneralScratch(); }

namespace {

using RegisterClear = void (*)();

RegisterClear vectorClearForThisCpu() {
  const CpuFeatures& f = cpuFeatures();
  if (canUseZmm(f) && f.avx512vl) return clearZmmNarrow;
  if (canUseZmm(f)) return clearZmmWide;
  if (canUseYmm(f)) return clearYmm;
  return clearXmm;
}

RegisterClear opmaskClearForThisCpu() {
  return canUseZmm(cpuFeatures()) ? clearOpmasks : noOpmasks;
}

}  // namespace

// Every kernel call ends here, and a call into the library may make several:
// the choice is made once, as the features it follows are read once.
void clearVectorRegisters() {
  static const RegisterClear clear = vectorClearForThisCpu();
  clear();
}

void clearOpmaskRegisters() {
  static const RegisterClear clear = opmaskClearForThisCpu();
  clear();
}

}  // namespace quarn::detail
