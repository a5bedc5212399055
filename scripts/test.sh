#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds quarn once and runs the whole test suite once per kernel set this
# CPU offers, each run switching sets off through QUARN_CPU_DISABLE so that
# the library chooses the next one (tests/support/kernel_coverage_plan.cpp
# works out the runs). Prints the CPU, its features (beside the kernel's view of them
# when the two differ) and the runs first; then one line
# per run, the tests that were skipped and why, and the output of any that
# failed; then one line per kernel set and "N passed, M failed, K skipped",
# counting test runs over all runs.
#
# The tests labelled once (set-up and packaging: installs, pip, the README's
# blocks, the cluster example) run in the first run of the default build.
#
# usage: scripts/test.sh [--portable-only]
#   --portable-only   a build with -DQUARN_PORTABLE_ONLY=ON instead
# QUARN_REQUIRE_KERNELS=vaes,shani (any list of QUARN_CPU_DISABLE words or
# set names) fails the run at once when one of those sets is not available;
# --portable-only ignores it, as such a build uses no other set by design.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test

dir=build/test
flags=()
if [ "${1:-}" = --portable-only ]; then
  dir=build/test-portable-only
  flags=(-DQUARN_PORTABLE_ONLY=ON)
fi
jobs=8

echo "== build $dir${flags[*]:+ ${flags[*]}}"
mkdir -p "$dir"
if ! { cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${flags[@]}" &&
  cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
  cat "$dir/build.log"
  echo "build failed"
  exit 1
fi
grep -i 'warning' "$dir/build.log" || true

plan=$("$dir/tests/quarn_kernel_coverage_plan")
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "CPU: ${cpu:-unknown}"
features=$(sed -n 's/^features\t//p' <<<"$plan")
kernel_features=$(sed -n 's/^kernel-features\t//p' <<<"$plan")
echo "features: $features"
# The library's detection beside the kernel's view of the CPU, row by row.
if [ "$kernel_features" != - ] && [ "$kernel_features" != "$features" ]; then
  echo "the kernel reports this CPU differently:"
  printf '  %-8s %-6s %s\n' feature quarn kernel
  paste <(tr ' ' '\n' <<<"$features") <(tr ' ' '\n' <<<"$kernel_features") |
    while IFS=$'\t' read -r ours theirs; do
      mark=
      [ "$ours" = "$theirs" ] || mark='  <- differs'
      printf '  %-8s %-6s %s%s\n' "${ours%%=*}" "${ours#*=}" "${theirs#*=}" "$mark"
    done
fi

# set lines: SUBSYSTEM NAME WORD STATUS
declare -A set_status set_word
sets=()
while IFS=$'\t' read -r kind subsystem name word status; do
  [ "$kind" = set ] || continue
  sets+=("$subsystem $name")
  set_status["$subsystem $name"]=$status
  set_word["$subsystem $name"]=$word
done <<<"$plan"

covered=()
for s in "${sets[@]}"; do
  [ "${set_status[$s]}" = used ] && covered+=("$s")
done
list=$(printf '%s, ' "${covered[@]}")
echo "kernel sets to cover: ${list%, }"

# A required set is named by its word or its name.
# Why a set is not used, for the messages below.
describe() {
  case ${set_status[$1]} in
  failed-self-test) echo "failed its self-test on this CPU, never used" ;;
  not-detected) echo "failed: the CPU and the OS offer it, quarn does not detect it" ;;
  not-in-this-build) echo "not used by a QUARN_PORTABLE_ONLY build" ;;
  not-chosen-on-this-cpu) echo "runs on this CPU but is chosen only where it is faster; no run of its own" ;;
  *) echo "not available on this CPU" ;;
  esac
}

if [ -n "${QUARN_REQUIRE_KERNELS:-}" ] && [ ${#flags[@]} -eq 0 ]; then
  IFS=, read -ra required <<<"$QUARN_REQUIRE_KERNELS"
  for want in "${required[@]}"; do
    want=$(tr -d '[:space:]' <<<"$want")
    [ -n "$want" ] || continue
    found=
    for s in "${sets[@]}"; do
      if [ "${set_word[$s]}" = "$want" ] || [ "${s#* }" = "$want" ]; then
        found=$s
      fi
    done
    if [ -z "$found" ]; then
      echo "QUARN_REQUIRE_KERNELS: no kernel set is called $want"
      exit 1
    fi
    if [ "${set_status[$found]}" != used ]; then
      echo "QUARN_REQUIRE_KERNELS: $found: $(describe "$found")"
      exit 1
    fi
  done
fi

# The sets a run uses, as `quarn --version` names them.
active_sets() {
  QUARN_CPU_DISABLE=$1 "$dir/tools/quarn" --version |
    sed -n 's/^\(aes\|sha256\|gcm\): \([^ ]*\).*/\1 \2/p'
}

declare -A set_result
total_passed=0 total_failed=0 total_skipped=0
# A set the kernel's view allows and the detection misses gets no run; it
# fails the whole run.
for s in "${sets[@]}"; do
  [ "${set_status[$s]}" = not-detected ] && total_failed=$((total_failed + 1))
done
skips=$dir/skips.txt
: >"$skips"
run=0
# The runs are read up front: the tests must not share the loop's input.
mapfile -t runs < <(grep '^run' <<<"$plan")
for line in "${runs[@]}"; do
  IFS=$'\t' read -r _ words aes sha256 gcm <<<"$line"
  run=$((run + 1))
  [ "$words" = - ] && words=
  planned=$(printf 'aes %s\nsha256 %s\ngcm %s' "$aes" "$sha256" "$gcm")
  label="run $run: aes $aes, sha256 $sha256, gcm $gcm (${words:+QUARN_CPU_DISABLE=}${words:-nothing switched off})"
  actual=$(active_sets "$words")
  if [ "$actual" != "$planned" ]; then
    echo "$label: quarn --version reports $(tr '\n' ' ' <<<"$actual")instead"
    total_failed=$((total_failed + 1))
    set_result["aes $aes"]=failed
    set_result["sha256 $sha256"]=failed
    set_result["gcm $gcm"]=failed
    continue
  fi
  junit=$PWD/$dir/run-$run.xml
  rm -f "$junit"
  status=passed
  # Set-up and packaging (label once) do not depend on the kernel set: they
  # run in the first run of the default build only.
  only_kernel_dependent=()
  if [ "$run" -gt 1 ] || [ ${#flags[@]} -gt 0 ]; then
    only_kernel_dependent=(-LE once)
    label="$label, without the tests labelled once"
  fi
  QUARN_CPU_DISABLE=$words ctest --test-dir "$dir" -j "$jobs" --timeout 600 \
    "${only_kernel_dependent[@]}" --output-on-failure --output-junit "$junit" >"$dir/run-$run.log" 2>&1 ||
    status=failed
  if [ ! -f "$junit" ]; then
    cat "$dir/run-$run.log"
    echo "$label: ctest wrote no results"
    exit 1
  fi
  read -r passed failed skipped < <(python3 scripts/ctest_junit.py counts "$junit")
  [ "$failed" -eq 0 ] || status=failed
  echo "$label: $passed passed, $failed failed, $skipped skipped"
  python3 scripts/ctest_junit.py failures "$junit"
  python3 scripts/ctest_junit.py skips "$junit" | sed "s/^/$run\t/" >>"$skips"
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  total_skipped=$((total_skipped + skipped))
  for s in "aes $aes" "sha256 $sha256" "gcm $gcm"; do
    [ "${set_result[$s]:-}" = failed ] || set_result["$s"]=$status
  done
done

if [ -s "$skips" ]; then
  echo "skipped:"
  # One line per test and reason, with the runs that skipped it.
  awk -F'\t' '{
      key = $2 ": " $3
      if (!(key in runs)) { order[++n] = key; runs[key] = $1 } else runs[key] = runs[key] "," $1
    }
    END {
      for (i = 1; i <= n; i++)
        printf "  %s (%s %s)\n", order[i], index(runs[order[i]], ",") ? "runs" : "run", runs[order[i]]
    }' "$skips"
fi

for s in "${sets[@]}"; do
  if [ "${set_status[$s]}" = used ]; then
    echo "$s: ${set_result[$s]:-failed}"
  else
    echo "$s: $(describe "$s")"
  fi
done
echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$total_failed" -eq 0 ]
