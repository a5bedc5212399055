#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer harnesses with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time, starting from
# its seed corpus in fuzz/corpus/. Fails on any finding (crash, sanitizer
# report, failed check, leak, timeout, memory blow-up) and prints the
# executions each harness reached.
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

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUARN_SANITIZE=address,undefined -DQUARN_BUILD_FUZZ=ON \
  -DQUARN_BUILD_TESTS=OFF -DQUARN_BUILD_TOOLS=OFF >/dev/null
# The harnesses link the static library only.
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

failed=()
for entry in "${harnesses[@]}"; do
  h=${entry%%:*}
  max_len=${entry##*:}
  corpus=$build/corpus/$h
  findings=$build/findings/$h
  log=$build/$h.log
  mkdir -p "$corpus" "$findings"
  echo "== $h: ${seconds}s"
  status=0
  "$build/fuzz/fuzz_$h" -max_total_time="$seconds" -max_len="$max_len" \
    -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "$root/fuzz/corpus/$h" \
    >"$log" 2>&1 || status=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  echo "$h: ${execs:-?} executions, $(find "$corpus" -type f | wc -l) corpus inputs"
  if [ "$status" -ne 0 ]; then
    failed+=("$h")
    tail -n 40 "$log"
    echo "$h FAILED (exit $status); log $log; reproduce with:"
    for f in "$findings"/*; do
      [ -e "$f" ] && echo "  $build/fuzz/fuzz_$h $f"
    done
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no findings"
