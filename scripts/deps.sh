#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Makes sure that what a task needs is there, and installs what is missing
# with apt-get.
#
# usage: scripts/deps.sh [build|test] [PACKAGE...]
#   build     building the library and the command: CMake, Ninja, a C and a
#             C++ compiler
#   test      that, and what the test suite uses (the default)
#   PACKAGE   further Debian packages, required, e.g. clang for the fuzzers
#
# Each package is looked for by what it provides (a command, a header the
# compiler finds, a module Debian's /usr/bin/python3 finds, a file), so
# tools put there some other way count as present, and only the missing ones
# are installed. Modules are looked for, not imported, and never in the
# current directory (a checkout's build/ is no python3-build).
# QUARN_PYTHON names another interpreter whose modules count instead.
# apt-get waits up to 300 s for the package manager's lock that another
# apt-get or dpkg holds, and says so. Without apt-get (or without root and sudo) nothing is installed:
# the script names each missing tool with its Debian package, and fails only
# when one that the task cannot do without is missing; the tests that need
# an optional one skip themselves without it.
set -euo pipefail

# PACKAGE:PROBE:WHAT:SET. The probe tells whether the package's part that
# quarn uses is there: a command, a header, a Python module or a file
# (a glob). The set says when the package is wanted: build (building),
# test (testing), optional (testing; the tests that need it skip without
# it) or named (only when asked for by name).
known=(
  cmake:command:cmake:build
  ninja-build:command:ninja:build
  gcc:command:cc:build
  g++:command:c++:build
  pkg-config:command:pkg-config:test
  binutils:command:objdump:test
  python3:command:python3:test
  libgtest-dev:header:gtest/gtest.h:test
  valgrind:command:valgrind:optional          # secret-dependent branches
  qemu-user:command:qemu-x86_64:optional      # the command under an emulated CPU
  libssl-dev:header:openssl/sha.h:optional    # a consumer beside OpenSSL; the oracles
  groff-base:command:groff:optional           # rendering the man page
  python3-venv:python:ensurepip:optional      # pip install . into a venv
  python3-setuptools:python:setuptools:optional
  python3-wheel:python:wheel:optional
  python3-build:python:build:optional         # python -m build
  python3-numpy:python:numpy:optional         # NumPy arrays in the Python tests
  python3-dask:python:dask:optional           # the Dask example
  python3-distributed:python:distributed:optional
  clang:command:clang:named
  libclang-rt-14-dev:file:/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a:named
  libbenchmark-dev:header:benchmark/benchmark.h:named
)

task="test"
case ${1:-} in
build | test)
  task=$1
  shift
  ;;
esac

# The task's packages, then those asked for by name (required; one this
# file does not know is looked for with dpkg).
wanted=()
for entry in "${known[@]}"; do
  case $task:${entry##*:} in
  build:build | test:build | test:test | test:optional) wanted+=("$entry") ;;
  esac
done
for package in "$@"; do
  entry=$package:dpkg:$package:named
  for candidate in "${known[@]}"; do
    [ "${candidate%%:*}" = "$package" ] && entry=${candidate%:*}:named
  done
  wanted+=("$entry")
done

# Debian's own interpreter, which Debian's python3-* packages serve.
python=${QUARN_PYTHON:-/usr/bin/python3}
[ -x "$python" ] || python=python3

# Whether the interpreter finds a module, without importing it: isolated
# (-I: no current directory, PYTHONPATH or user site), and a namespace
# package (a bare directory of that name) does not count.
find_module='import importlib.util, sys
found = importlib.util.find_spec(sys.argv[1])
sys.exit(found is None or found.origin is None)'

present() {
  local kind=$1 what=$2
  case $kind in
  command) command -v "$what" >/dev/null 2>&1 ;;
  header)
    if command -v "${CXX:-c++}" >/dev/null 2>&1; then
      printf '#include <%s>\n' "$what" | "${CXX:-c++}" -E -x c++ - >/dev/null 2>&1
    else
      [ -f "/usr/include/$what" ] || [ -f "/usr/local/include/$what" ]
    fi
    ;;
  python) "$python" -I -c "$find_module" "$what" >/dev/null 2>&1 ;;
  file) compgen -G "$what" >/dev/null ;;
  dpkg) dpkg-query -W -f='${Status}' "$what" 2>/dev/null | grep -q 'install ok installed' ;;
  esac
}

missing=() missing_entries=()
for entry in "${wanted[@]}"; do
  IFS=: read -r package kind what _ <<<"$entry"
  if ! present "$kind" "$what"; then
    missing+=("$package")
    missing_entries+=("$entry")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
lock_wait=300
apt() {
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get -o DPkg::Lock::Timeout=$lock_wait "$@"
}

# apt-get waits for dpkg's lock but not for that of the package lists, which
# another apt-get update holds: try again for as long.
update_package_lists() {
  local waited=0 output
  until output=$(apt -qq update 2>&1); do
    if ! grep -q 'Could not get lock' <<<"$output" || [ "$waited" -ge "$lock_wait" ]; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    [ "$waited" -gt 0 ] || echo "another apt-get holds the package lists: waiting up to $lock_wait s"
    sleep 2
    waited=$((waited + 2))
  done
  [ -z "$output" ] || printf '%s\n' "$output"
}

if command -v apt-get >/dev/null 2>&1 &&
  { [ ${#sudo_cmd[@]} -eq 0 ] || command -v sudo >/dev/null 2>&1; }; then
  echo "installing: ${missing[*]} (waiting up to $lock_wait s for the package manager's lock if another apt-get or dpkg holds it)"
  update_package_lists
  apt install -y -qq --no-install-recommends "${missing[@]}"
  exit 0
fi

# Nothing can be installed here: name what is missing.
failed=0
for entry in "${missing_entries[@]}"; do
  IFS=: read -r package kind what set <<<"$entry"
  thing=
  case $kind in
  command) thing="the command $what" ;;
  header) thing="the header <$what>" ;;
  python) thing="the Python module $what" ;;
  file) thing=$what ;;
  esac
  thing=${thing:+$thing (Debian package $package)}
  thing=${thing:-the Debian package $package}
  if [ "$set" = optional ]; then
    echo "not found: $thing; the tests that need it are skipped"
  else
    echo "missing: $thing"
    failed=1
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "no apt-get to install them with: install the tools above and run again" >&2
  exit 1
fi
