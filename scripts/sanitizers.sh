#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds quarn with sanitizers and runs its tests under them; any report
# fails the run:
#   - the whole suite under AddressSanitizer (leaks included) with
#     UndefinedBehaviorSanitizer, on the fastest path the CPU offers; the
#     kernel tests run every other set, the portable one included, by name;
#   - the concurrency tests (the soak, the thread tests, the key changes
#     under running calls) under ThreadSanitizer.
# Tests that need buffers of several GiB are DISABLED_ and stay out, and so
# do set-up and packaging (label once), which build and install plain code.
#
# usage: scripts/sanitizers.sh
# QUARN_SAN_BUILD_PREFIX overrides where the builds go (default build/san-).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${QUARN_SAN_BUILD_PREFIX:-$root/build/san-}
bash "$root/scripts/deps.sh" test

jobs=$(nproc)
# Line tables only (-g1): a report's stack still names file and line, inlined
# frames included, and the build skips the variable locations of full -g,
# which in the flattened emulated kernels cost more than the code itself
# (the ASan build's CPU time roughly halves).
line_tables="-O2 -g1 -DNDEBUG"
concurrency_tests='Soak|Thread|KeyChange'

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# build NAME SANITIZERS [TARGET...]
build() {
  local dir=$prefix$1 sanitizers=$2
  shift 2
  echo "== build $dir (-fsanitize=$sanitizers)"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$line_tables" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$line_tables" \
    -DQUARN_SANITIZE="$sanitizers" >/dev/null
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

# run NAME [CTEST_ARGS...]
run() {
  local dir=$prefix$1
  shift
  echo "== test $dir $*"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 \
    -LE once "$@"
}

build asan-native address,undefined
run asan-native
build tsan thread quarn_tests
run tsan -R "$concurrency_tests"
echo "sanitizers: no reports"
