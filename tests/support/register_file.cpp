// SPDX-License-Identifier: BSD-2-Clause
// The register file's moves, in assembly: a compiled function may touch a
// vector register before its first statement (to set up a structure, to
// zero a few bytes), which would overwrite what it is meant to read.
#include "register_file.h"

#include "platform/cpu_features.h"

// One routine: `insn` once per register number in `numbers`, with %rdi the
// file (register n at n * size bytes). The assembler repeats the line over
// the list; ENDBR64 is a no-op where indirect branch tracking is off.
#define QUARN_REGISTER_ROUTINE(name, numbers, insn) \
  ".text\n"                                         \
  ".p2align 4\n"                                    \
  ".globl " #name                                   \
  "\n"                                              \
  ".hidden " #name                                  \
  "\n"                                              \
  ".type " #name ", @function\n" #name              \
  ":\n"                                             \
  "endbr64\n"                                       \
  ".irp n, " numbers "\n" insn                      \
  "\n"                                              \
  ".endr\n"                                         \
  "ret\n"                                           \
  ".size " #name ", .-" #name "\n"

#define QUARN_LOW16 "0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15"
#define QUARN_ALL32 \
  QUARN_LOW16 ",16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31"
#define QUARN_MASKS "0,1,2,3,4,5,6,7"

// clang-format off
__asm__(
    QUARN_REGISTER_ROUTINE(quarn_test_store_zmm, QUARN_ALL32,
                           "vmovdqu64 %zmm\\n, \\n*64(%rdi)")
    QUARN_REGISTER_ROUTINE(quarn_test_load_zmm, QUARN_ALL32,
                           "vmovdqu64 \\n*64(%rdi), %zmm\\n")
    QUARN_REGISTER_ROUTINE(quarn_test_store_ymm, QUARN_LOW16,
                           "vmovdqu %ymm\\n, \\n*32(%rdi)")
    QUARN_REGISTER_ROUTINE(quarn_test_load_ymm, QUARN_LOW16,
                           "vmovdqu \\n*32(%rdi), %ymm\\n")
    QUARN_REGISTER_ROUTINE(quarn_test_store_xmm, QUARN_LOW16,
                           "movdqu %xmm\\n, \\n*16(%rdi)")
    QUARN_REGISTER_ROUTINE(quarn_test_load_xmm, QUARN_LOW16,
                           "movdqu \\n*16(%rdi), %xmm\\n")
    QUARN_REGISTER_ROUTINE(quarn_test_store_masks, QUARN_MASKS,
                           "kmovq %k\\n, \\n*8(%rdi)")
    QUARN_REGISTER_ROUTINE(quarn_test_load_masks, QUARN_MASKS,
                           "kmovq \\n*8(%rdi), %k\\n"));
// clang-format on

namespace quarn_test {
namespace {

// The 64-bit mask moves (KMOVQ) are AVX512BW's.
bool hasAvx512bw() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512bw");
}

RegisterAccess accessForThisCpu() {
  const quarn::detail::CpuFeatures& f = quarn::detail::cpuFeatures();
  if (quarn::detail::canUseZmm(f)) {
    const bool masks = hasAvx512bw();
    return {"zmm",
            32,
            64,
            masks ? size_t{8} : 0,
            quarn_test_store_zmm,
            quarn_test_load_zmm,
            masks ? quarn_test_store_masks : nullptr,
            masks ? quarn_test_load_masks : nullptr};
  }
  if (quarn::detail::canUseYmm(f))
    return {"ymm",   16,     32, 0, quarn_test_store_ymm, quarn_test_load_ymm,
            nullptr, nullptr};
  return {"xmm",   16,     16, 0, quarn_test_store_xmm, quarn_test_load_xmm,
          nullptr, nullptr};
}

}  // namespace

const RegisterAccess& registerAccess() {
  static const RegisterAccess access = accessForThisCpu();
  return access;
}

}  // namespace quarn_test
