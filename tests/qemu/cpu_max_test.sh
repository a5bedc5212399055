#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# The quarn command on qemu's "max" CPU. It advertises VAES, but Debian 12's
# qemu-user 7.2 computes the upper 128-bit lane of a 256-bit VAESENC wrongly,
# so there the VAES set must fail its self-test and `quarn --version` must
# say so. Whatever the emulator does, every output under it must have the
# bytes of the native run: an emulator that gets VAES right passes too, one
# that yields wrong bytes never does.
#
# usage: cpu_max_test.sh QUARN PORTABLE_ONLY(ON|OFF)
# Exits 77 (skipped) when qemu-x86_64 is not installed, and after checking
# the bytes when the VAES set cannot be chosen at all.
set -euo pipefail
if ! qemu=$(command -v qemu-x86_64); then
  echo "qemu-x86_64 not found: install qemu-user (scripts/deps.sh does)"
  exit 77
fi
quarn=$(realpath "$1")
portable_only=$2
# The emulated CPU's own choice of kernels, and keys from --key-file only.
unset QUARN_CPU_DISABLE QUARN_KEY_FILE

work=$(mktemp -d /tmp/quarn-qemu-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAILED: $*"
  exit 1
}

emulated() { "$qemu" -cpu max "$quarn" "$@"; }

# Runs one command natively and under the emulator; both must succeed and
# write the same bytes to their OUT.
same_bytes() {
  local what=$1
  shift
  "$quarn" "$@" native.out || fail "$what: the native run failed"
  emulated "$@" emulated.out || fail "$what: the emulated run failed"
  cmp -s native.out emulated.out || fail "$what: the emulator gave other bytes"
  rm -f native.out emulated.out
}

echo 000102030405060708090a0b0c0d0e0f >key128
echo 603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4 >key256
iv=f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff
# 13893 bytes: many groups of sixteen blocks, a pair and a last odd block.
seq 1 3000 >payload
head -c 13888 payload >blocks

report=$(emulated --version) || fail "quarn --version under the emulator"
echo "under qemu-x86_64 -cpu max ($("$qemu" --version | head -n 1)):"
echo "$report"
aes=$(sed -n 's/^aes: //p' <<<"$report")

same_bytes "seal" seal --key-file key128 payload
"$quarn" seal --key-file key128 payload sealed
emulated open --key-file key128 sealed opened || fail "open under the emulator"
cmp -s payload opened || fail "open under the emulator did not give the payload"
for mode in ecb cbc cfb; do
  ivArg=()
  [ "$mode" = ecb ] || ivArg=(--iv "$iv")
  for direction in encrypt decrypt; do
    same_bytes "$direction $mode" "$direction" --mode "$mode" --bits 256 \
      "${ivArg[@]}" --key-file key256 blocks
  done
done
[ "$(emulated sha256 payload)" = "$("$quarn" sha256 payload)" ] ||
  fail "sha256: the emulator gave another digest"
echo "every output under the emulator has the native bytes"

if [ "$portable_only" = ON ]; then
  echo "a QUARN_PORTABLE_ONLY build never chooses the VAES set"
  exit 77
fi
case $aes in
*"vaes failed its self-test"*)
  echo "the VAES set failed its self-test, as it must on this emulator"
  ;;
vaes) echo "this emulator computes VAES right: the VAES set passed its self-test" ;;
*)
  echo "the emulated CPU offers no VAES (aes: $aes): its fault cannot be shown here"
  exit 77
  ;;
esac
