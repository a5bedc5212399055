#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# scripts/deps.sh on a machine without apt-get: with the tools present it goes
# on, with a required one missing it names it and fails, with an optional
# one missing it names it and goes on. Each case runs the script with PATH
# set to a private directory of links to this machine's tools, less the ones
# the case leaves out; nothing is installed.
#
# usage: deps_without_apt_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail

deps=$1/scripts/deps.sh
work=$2
rm -rf "$work"
mkdir -p "$work"

build_tools=(cmake ninja cc c++)
test_tools=(pkg-config objdump python3 valgrind qemu-x86_64 groff)
failures=0

# case_ NAME SET "TOOLS LEFT OUT" EXPECTED_STATUS EXPECTED_LINE (empty: no
# output at all)
case_() {
  local name=$1 set=$2 left_out=$3 expected_status=$4 expected_line=$5
  local bin=$work/$name/bin status=0 tool
  mkdir -p "$bin"
  # What the script itself runs, then the tools it looks for.
  for tool in bash id grep env "${build_tools[@]}" "${test_tools[@]}"; do
    [[ " $left_out " == *" $tool "* ]] && continue
    if command -v "$tool" >/dev/null; then
      ln -s "$(command -v "$tool")" "$bin/$tool"
    fi
  done
  PATH=$bin bash "$deps" "$set" >"$work/$name/out" 2>&1 || status=$?
  local output_ok=1
  if [ -z "$expected_line" ]; then
    [ -s "$work/$name/out" ] && output_ok=0
  else
    grep -qxF -- "$expected_line" "$work/$name/out" || output_ok=0
  fi
  if [ "$status" -ne "$expected_status" ] || [ "$output_ok" -eq 0 ]; then
    echo "FAILED: $name: exit $status (expected $expected_status), output:"
    sed 's/^/  /' "$work/$name/out"
    echo "  expected: ${expected_line:-no output}"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

for tool in "${build_tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$tool not found: cannot run"; exit 77; }
done

case_ build-tools-present build "" 0 ""
case_ ninja-missing build "ninja" 1 \
  "missing: the command ninja (Debian package ninja-build)"
case_ compiler-missing build "c++" 1 \
  "missing: the command c++ (Debian package g++)"
if command -v qemu-x86_64 >/dev/null && command -v pkg-config >/dev/null &&
  command -v objdump >/dev/null && command -v python3 >/dev/null; then
  case_ optional-missing test "qemu-x86_64" 0 \
    "not found: the command qemu-x86_64 (Debian package qemu-user); the tests that need it are skipped"
fi

[ "$failures" -eq 0 ]
