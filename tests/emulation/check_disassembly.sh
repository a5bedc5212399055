#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Usage: check_disassembly.sh OBJDUMP EMULATED_ARCHIVE REAL_ARCHIVE [ZMM_OBJECT...]
#
# Fails when the emulated kernel build holds a VAES or VPCLMULQDQ instruction
# (on YMM or ZMM registers; AES-NI and PCLMULQDQ on XMM are what replace
# them), any instruction on a ZMM or mask register (the emulations in
# EMULATED_ARCHIVE must run where AVX-512 does not) or a SHA-256
# instruction. The ZMM_OBJECTs are emulations that run on AVX-512 (the
# 512-bit GCM set on CPUs with AVX-512 but no VAES): they are held to all
# but the ZMM rule. The same patterns must find those instructions in the
# real build, and the emulated build must hold the emulated entry points, so
# that the check cannot pass on output it fails to read.
set -eu
objdump=$1
emulated=$2
real=$3
shift 3

# Instruction lines only ("  addr:<tab>mnemonic operands"), not symbol names.
instruction='^[[:space:]]*[0-9a-f]+:[[:space:]]+'
vaes="${instruction}vaes(enc|dec)(last)?[[:space:]].*%[yz]mm"
vpclmul="${instruction}vpclmul[a-z]*dq[[:space:]].*%[yz]mm"
sha="${instruction}sha256(rnds2|msg1|msg2)[[:space:]]"
avx512="${instruction}.*%(zmm[0-9]|k[0-7])"

disassemble() { "$objdump" -d --no-show-raw-insn "$1"; }
has() { grep -qE "$2" "$1"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
disassemble "$emulated" >"$work/emulated"
disassemble "$real" >"$work/real"
: >"$work/zmm"
for object in "$@"; do disassemble "$object" >>"$work/zmm"; done

status=0
for pattern in "$vaes" "$vpclmul" "$sha" "$avx512"; do
  if ! has "$work/real" "$pattern"; then
    echo "the real build shows no match for /$pattern/: the check is broken"
    status=1
  fi
  if has "$work/emulated" "$pattern"; then
    echo "the emulated build contains /$pattern/:"
    grep -E "$pattern" "$work/emulated" | head -5
    status=1
  fi
  if [ "$pattern" != "$avx512" ] && has "$work/zmm" "$pattern"; then
    echo "an emulation on AVX-512 contains /$pattern/:"
    grep -E "$pattern" "$work/zmm" | head -5
    status=1
  fi
done
for entry in emulatedVaesKernels emulatedVaes512Kernels emulatedVaesGcmKernels \
  emulatedVaes512GcmKernels emulatedSha256ShaniBlocks emulatedSha256Avx512Lanes; do
  if ! cat "$work/emulated" "$work/zmm" | grep -qE "<[^>]*$entry[^>]*>:"; then
    echo "the emulated build lacks $entry"
    status=1
  fi
done
[ $status -eq 0 ] &&
  echo "no VAES, VPCLMULQDQ, AVX-512 or SHA instruction in $emulated"
exit $status
