#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer harnesses with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time, starting from
# its seed corpus in fuzz/corpus/, as many side by side as there are CPUs
# (each harness is one process on one CPU, so each still gets its full
# time). Fails on any finding (crash, sanitizer report, failed check, leak,
# timeout, memory blow-up) and prints the executions each harness reached.
#
# usage: fuzz/run.sh [SECONDS_PER_HARNESS]      (default 60)
# QUARN_FUZZ_BUILD_DIR overrides the build directory (default build/fuzz).
set -euo pipefail
seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUARN_FUZZ_BUILD_DIR:-$root/build/fuzz}
bash "$root/scripts/deps.sh" build clang libclang-rt-14-dev

# Harness and the longest input it is given.
harnesses=(open_container:4096 open_pieces:4096 sealed_mutations:4096
           cipher_modes:1024 sha256_pieces:4096 authenticated_pieces:70000)
targets=()
for h in "${harnesses[@]}"; do targets+=("fuzz_${h%%:*}"); done

# Line tables only: a finding's stack still names file and line, and the
# build skips the variable locations of full -g.
line_tables="-O2 -gline-tables-only -DNDEBUG"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$line_tables" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$line_tables" \
  -DQUARN_SANITIZE=address,undefined -DQUARN_BUILD_FUZZ=ON \
  -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_TOOLS=OFF >/dev/null
# The harnesses link the static library only.
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# fuzz HARNESS MAX_LEN: one bounded run; its exit status goes to
# $build/HARNESS.status.
fuzz() {
  local h=$1 max_len=$2 status=0
  local corpus=$build/corpus/$h findings=$build/findings/$h
  mkdir -p "$corpus" "$findings"
  "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$h" \
    >"$build/$h.log" 2>&1 || status=$?
  echo "$status" >"$build/$h.status"
}

# report HARNESS: its executions, and on a finding its log and how to
# reproduce it; fails when it found something.
report() {
  local h=$1 corpus=$build/corpus/$1 findings=$build/findings/$1
  local log=$build/$1.log status
  status=$(cat "$build/$h.status")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$h: ${execs:-?} executions, $(find "$corpus" -type f | wc -l) corpus inputs"
  [ "$status" -eq 0 ] && return 0
  tail -n 40 "$log"
  echo "$h FAILED (exit $status); log $log; reproduce with:"
  for f in "$findings"/*; do
    [ -e "$f" ] && echo "  $build/fuzz/fuzz_$h $f"
  done
  return 1
}

# Each harness runs on one CPU: as many at a time as there are CPUs.
slots=$(nproc)
running=0
for entry in "${harnesses[@]}"; do
  if [ "$running" -ge "$slots" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "== ${entry%%:*}: ${seconds}s"
  rm -f "$build/${entry%%:*}.status"
  fuzz "${entry%%:*}" "${entry##*:}" &
  running=$((running + 1))
done
wait

failed=()
for entry in "${harnesses[@]}"; do
  report "${entry%%:*}" || failed+=("${entry%%:*}")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no findings"
