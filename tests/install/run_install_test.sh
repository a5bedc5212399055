#!/bin/bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs a built quarn tree into a fresh prefix and uses it from outside:
# checks the installed layout and license, builds the consumers in consumer/
# through find_package(quarn) (one of them beside OpenSSL's SHA-256 header)
# and again with a plain compiler command from pkg-config, runs them, and
# seals and opens with the installed command. python_install_routes.py
# covers the installed Python module.
#
# usage: run_install_test.sh BUILD_DIR WORK_DIR WITH_TOOL(ON|OFF)
# Uses $CMAKE (default cmake), $CXX (default c++), $CC (default cc) and
# $CMAKE_GENERATOR when set.
set -euo pipefail

build=$1
work=$2
with_tool=$3
here=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE:-cmake}
cxx=${CXX:-c++}
cc=${CC:-cc}

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
# Nothing from the build tree may leak into the runs below.
unset LD_LIBRARY_PATH QUARN_LIBRARY QUARN_KEY_FILE

step "install into $prefix"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
  fail "cmake --install (see $work/install.log)"

library=$(find "$prefix" -name libquarn.so.2.0 -type f)
[ -n "$library" ] || fail "libquarn.so.2.0 was not installed"
libdir=$(dirname "$library")
[ "$(readlink "$libdir/libquarn.so.2")" = libquarn.so.2.0 ] ||
  fail "libquarn.so.2 does not link to libquarn.so.2.0"
[ "$(readlink "$libdir/libquarn.so")" = libquarn.so.2 ] ||
  fail "libquarn.so does not link to libquarn.so.2"
objdump -p "$library" | grep -q 'SONAME *libquarn\.so\.2$' ||
  fail "the SONAME of libquarn.so.2.0 is not libquarn.so.2"
for header in aes.h compressor.h sha256.h quarn_version.h; do
  [ -f "$prefix/include/quarn/$header" ] || fail "include/quarn/$header missing"
done
for file in cmake/quarn/quarnConfig.cmake cmake/quarn/quarnConfigVersion.cmake \
  pkgconfig/quarn.pc; do
  [ -f "$libdir/$file" ] || fail "$file missing under $libdir"
done
cmp -s "$here/../../LICENSE" "$prefix/share/doc/quarn/LICENSE" ||
  fail "share/doc/quarn/LICENSE is not the source tree's LICENSE"
grep -q '^# .*BSD 2-Clause license' "$libdir/pkgconfig/quarn.pc" ||
  fail "quarn.pc does not name the license"

step "find_package(quarn 2.0) and build the consumer"
"$cmake" -S "$here/consumer" -B "$work/by-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/by-cmake.log" 2>&1 ||
  { cat "$work/by-cmake.log"; fail "configuring the consumer"; }
"$cmake" --build "$work/by-cmake" >>"$work/by-cmake.log" 2>&1 ||
  { cat "$work/by-cmake.log"; fail "building the consumer"; }
grep -q 'quarn [0-9.]*, license BSD-2-Clause' "$work/by-cmake.log" ||
  fail "the CMake package does not give quarn_LICENSE"
# CMake gives the consumer an rpath to the prefix's library directory.
"$work/by-cmake/consumer_cpp" || fail "C++ consumer built through find_package"
"$work/by-cmake/consumer_c" || fail "C consumer built through find_package"
if [ -x "$work/by-cmake/consumer_openssl" ]; then
  "$work/by-cmake/consumer_openssl" ||
    fail "C++ consumer beside <openssl/sha.h> built through find_package"
else
  echo "no OpenSSL development files (libssl-dev): the consumer beside OpenSSL is not built"
fi

step "find_package(quarn 3) must refuse the 2.x package"
if "$cmake" -S "$here/consumer" -B "$work/wants-3" -DCMAKE_PREFIX_PATH="$prefix" \
  -DQUARN_WANTED_VERSION=3 >"$work/wants-3.log" 2>&1; then
  fail "find_package(quarn 3) accepted version 2"
fi
grep -q 'requested version "3"' "$work/wants-3.log" ||
  { cat "$work/wants-3.log"; fail "find_package(quarn 3) failed for another reason"; }

step "pkg-config and a plain compiler command"
export PKG_CONFIG_PATH=$libdir/pkgconfig
version=$(pkg-config --modversion quarn) || fail "pkg-config cannot find quarn"
[ "${version%%.*}" = 2 ] || fail "pkg-config reports version $version"
grep -q "QUARN_VERSION_STRING \"$version\"" "$prefix/include/quarn/quarn_version.h" ||
  fail "quarn_version.h does not give the package version $version"
# Word splitting of the flags is intended, as in a Makefile.
flags=$(pkg-config --cflags --libs quarn)
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Wextra -o "$work/consumer_cpp_pc" \
  "$here/consumer/consumer.cpp" $flags || fail "c++ with pkg-config flags: $flags"
# shellcheck disable=SC2086
"$cc" -Wall -Wextra -o "$work/consumer_c_pc" "$here/consumer/consumer.c" $flags ||
  fail "cc with pkg-config flags: $flags"
LD_LIBRARY_PATH=$libdir "$work/consumer_cpp_pc" ||
  fail "C++ consumer built through pkg-config"
LD_LIBRARY_PATH=$libdir "$work/consumer_c_pc" ||
  fail "C consumer built through pkg-config"

if [ "$with_tool" = ON ]; then
  step "the installed quarn command"
  quarn=$prefix/bin/quarn
  [ -x "$quarn" ] || fail "bin/quarn missing"
  [ -f "$prefix/share/man/man1/quarn.1" ] || fail "share/man/man1/quarn.1 missing"
  [ -f "$prefix/share/bash-completion/completions/quarn" ] ||
    fail "share/bash-completion/completions/quarn missing"
  [ "$("$quarn" --version | sed -n 1p)" = "quarn $version" ] ||
    fail "installed quarn --version does not say quarn $version"
  "$quarn" keygen "$work/key"
  python3 -c "import sys; sys.stdout.buffer.write(bytes(i * 131 % 256 for i in range(1000)))" >"$work/payload"
  "$quarn" seal --key-file "$work/key" "$work/payload" "$work/sealed" ||
    fail "installed quarn cannot seal"
  "$quarn" open --key-file "$work/key" "$work/sealed" "$work/opened" ||
    fail "installed quarn cannot open"
  cmp -s "$work/payload" "$work/opened" ||
    fail "installed quarn: open did not give back the sealed bytes"
fi
echo "install test passed"
