#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Builds and runs the benchmarks against OpenSSL and prints the table.
#
#   bench/run.sh [--small-pages] [benchmark flags...]
#   bench/run.sh --memory
#
# Installs Google Benchmark and the OpenSSL headers with apt-get when they are
# missing, configures a Release build with the benchmarks in its own
# directory ($QUARN_BENCH_BUILD_DIR, default build-bench/ in the source tree),
# runs every case (about three minutes) and prints Markdown tables of MB/s
# and ratios, the performance targets of the run's CPU class checked on that
# run, and the clock, memory bandwidth and page-fault costs of the machine.
# The JSON of the run is kept in that directory as bench.json.
#
# --memory runs the peak-memory check instead (it needs about 13 GiB of RAM).
# --small-pages runs the benchmark with transparent huge pages switched off
# for its process (prctl PR_SET_THP_DISABLE), so that the library's requests
# for them change nothing: the figures of a system that refuses them.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${QUARN_BENCH_BUILD_DIR:-$source_dir/build-bench}

bash "$source_dir/scripts/deps.sh" build libbenchmark-dev libssl-dev python3

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUARN_BUILD_BENCH=ON -DQUARN_BUILD_TESTS=OFF -DQUARN_PORTABLE_ONLY=OFF >&2
cmake --build "$build_dir" --target quarn_bench quarn_machine_bounds \
  quarn_memory_peak >&2

if [ "${1:-}" = "--memory" ]; then
  exec "$build_dir/bench/quarn_memory_peak"
fi

small_pages=""
if [ "${1:-}" = "--small-pages" ]; then
  small_pages=1
  shift
fi

# Runs the command with transparent huge pages off for it (and whatever it
# runs), when --small-pages asks for that.
with_pages() {
  if [ -z "$small_pages" ]; then
    "$@"
    return
  fi
  python3 -c '
import ctypes, os, sys
PR_SET_THP_DISABLE = 41
if ctypes.CDLL(None).prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0:
    sys.exit("cannot switch transparent huge pages off")
os.execv(sys.argv[1], sys.argv[1:])
' "$@"
}

json="$build_dir/bench.json"
# Three repetitions of every case; the table uses their medians.
with_pages "$build_dir/bench/quarn_bench" --benchmark_min_time=0.1 \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >&2
python3 "$here/report.py" "$json"
echo
echo "Bounds measured on this machine:"
echo
with_pages "$build_dir/bench/quarn_machine_bounds"
