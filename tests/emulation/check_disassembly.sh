#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Usage: check_disassembly.sh OBJDUMP EMULATED_ARCHIVE REAL_ARCHIVE
#
# Fails when the emulated kernel build holds a VAES or VPCLMULQDQ instruction
# (on YMM or ZMM registers; AES-NI and PCLMULQDQ on XMM are what replace
# them) or a SHA-256 instruction. The same patterns must find those instructions in the real
# build, and the emulated build must hold the emulated entry points, so that
# the check cannot pass on output it fails to read.
set -eu
objdump=$1
emulated=$2
real=$3

# Instruction lines only ("  addr:<tab>mnemonic operands"), not symbol names.
instruction='^[[:space:]]*[0-9a-f]+:[[:space:]]+'
vaes="${instruction}vaes(enc|dec)(last)?[[:space:]].*%[yz]mm"
vpclmul="${instruction}vpclmul[a-z]*dq[[:space:]].*%[yz]mm"
sha="${instruction}sha256(rnds2|msg1|msg2)[[:space:]]"

disassemble() { "$objdump" -d --no-show-raw-insn "$1"; }
has() { grep -qE "$2" "$1"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
disassemble "$emulated" >"$work/emulated"
disassemble "$real" >"$work/real"

status=0
for pattern in "$vaes" "$vpclmul" "$sha"; do
  if ! has "$work/real" "$pattern"; then
    echo "the real build shows no match for /$pattern/: the check is broken"
    status=1
  fi
  if has "$work/emulated" "$pattern"; then
    echo "the emulated build contains /$pattern/:"
    grep -E "$pattern" "$work/emulated" | head -5
    status=1
  fi
done
for entry in emulatedVaesKernels emulatedVaesGcmKernels \
  emulatedVaes512GcmKernels emulatedSha256ShaniBlocks; do
  if ! has "$work/emulated" "<[^>]*$entry[^>]*>:"; then
    echo "the emulated build lacks $entry"
    status=1
  fi
done
[ $status -eq 0 ] && echo "no VAES, VPCLMULQDQ or SHA instruction in $emulated"
exit $status
