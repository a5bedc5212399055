#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# scripts/deps.sh on a machine without apt-get: with the tools present it goes
# on, with a required one missing it names it and fails, with an optional
# one missing it names it and goes on; Python modules are looked for without
# the current directory, so a checkout's build/ is no python3-build. And with
# an apt-get (a stand-in that records its calls) every call waits for the
# package manager's lock, and update is tried again while another holds the
# lists' lock. Each case runs the script with PATH set to a private
# directory of links to this machine's tools, less the ones the case leaves
# out; nothing is installed.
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

# tools_for NAME "TOOLS LEFT OUT": the case's directory of links, made.
tools_for() {
  local bin=$work/$1/bin tool
  mkdir -p "$bin"
  # What the script itself runs, then the tools it looks for.
  for tool in bash id grep env sleep "${build_tools[@]}" "${test_tools[@]}"; do
    [[ " $2 " == *" $tool "* ]] && continue
    if command -v "$tool" >/dev/null; then
      ln -s "$(command -v "$tool")" "$bin/$tool"
    fi
  done
}

# run_deps NAME SET [VARIABLE=VALUE...]: runs the script in the case's
# directory (its current directory) with the case's tools; the status is in
# $status, the output in $work/NAME/out.
run_deps() {
  local name=$1 set=$2
  shift 2
  status=0
  (cd "$work/$name" && env PATH="$work/$name/bin" "$@" bash "$deps" "$set") \
    >"$work/$name/out" 2>&1 || status=$?
}

# verdict NAME EXPECTED_STATUS PROBLEM (empty: none)
verdict() {
  if [ "$status" -ne "$2" ] || [ -n "$3" ]; then
    echo "FAILED: $1: exit $status (expected $2)${3:+; $3}, output:"
    sed 's/^/  /' "$work/$1/out"
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

# case_ NAME SET "TOOLS LEFT OUT" EXPECTED_STATUS EXPECTED_LINE (empty: no
# output at all)
case_() {
  local name=$1 expected_line=$5 problem=
  tools_for "$name" "$3"
  run_deps "$name" "$2"
  if [ -z "$expected_line" ]; then
    [ -s "$work/$name/out" ] && problem="expected no output"
  else
    grep -qxF -- "$expected_line" "$work/$name/out" ||
      problem="expected the line: $expected_line"
  fi
  verdict "$name" "$4" "$problem"
}

# An interpreter without any of the modules the tests want: a virtual
# environment of no packages.
bare_python() {
  python3 -m venv --without-pip "$work/bare-python" >/dev/null 2>&1 &&
    [ -x "$work/bare-python/bin/python" ] &&
    echo "$work/bare-python/bin/python"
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


python_modules=(setuptools:python3-setuptools wheel:python3-wheel
  build:python3-build dask:python3-dask distributed:python3-distributed)
if command -v pkg-config >/dev/null && command -v objdump >/dev/null &&
  command -v python3 >/dev/null && bare=$(bare_python); then
  # Run from a checkout whose build/ (and the like) would import as
  # namespace packages: each module is still reported missing.
  name=modules-not-from-checkout
  tools_for $name ""
  for entry in "${python_modules[@]}"; do mkdir -p "$work/$name/${entry%%:*}"; done
  run_deps $name test QUARN_PYTHON="$bare"
  problem=
  for entry in "${python_modules[@]}"; do
    line="not found: the Python module ${entry%%:*} (Debian package ${entry#*:}); the tests that need it are skipped"
    grep -qxF -- "$line" "$work/$name/out" || problem="expected the line: $line"
  done
  verdict $name 0 "$problem"

  # With apt-get: every call waits for the lock; update, refused once for
  # the lists' lock, is tried again.
  name=apt-waits-for-the-lock
  tools_for $name ""
  log=$work/$name/apt-get.log
  : >"$log"
  for fake in apt-get sudo; do
    case $fake in
    apt-get) body='echo "$*" >>"'$log'"
case " $* " in *" update "*)
  [ -e "'$work/$name/refused'" ] || { : >"'$work/$name/refused'"
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 1 (apt-get)" >&2; exit 100; } ;;
esac' ;;
    sudo) body='exec "$@"' ;;
    esac
    printf '#!%s
%s
' "$(command -v bash)" "$body" >"$work/$name/bin/$fake"
    chmod +x "$work/$name/bin/$fake"
  done
  run_deps $name test QUARN_PYTHON="$bare"
  problem=
  grep -q "^installing: .*python3-build.* (waiting up to 300 s for the package manager's lock if another apt-get or dpkg holds it)$" \
    "$work/$name/out" || problem="no line saying it installs and waits for the lock"
  grep -qxF "another apt-get holds the package lists: waiting up to 300 s" "$work/$name/out" ||
    problem="no line saying it waits for the package lists"
  calls=$(grep -c . "$log" || true)
  waiting=$(grep -c -- '-o DPkg::Lock::Timeout=300 ' "$log" || true)
  updates=$(grep -c ' update$' "$log" || true)
  installs=$(grep -c ' install ' "$log" || true)
  [ "$calls" -eq 3 ] && [ "$waiting" -eq 3 ] && [ "$updates" -eq 2 ] && [ "$installs" -eq 1 ] ||
    problem="apt-get calls ($calls, $waiting waiting for the lock, $updates updates, $installs installs): $(tr '\n' ';' <"$log")"
  verdict $name 0 "$problem"
fi

[ "$failures" -eq 0 ]
