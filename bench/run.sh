#!/bin/sh
# Builds and runs the benchmarks against OpenSSL and prints the table.
#
#   bench/run.sh [benchmark flags...]
#   bench/run.sh --memory
#
# Installs Google Benchmark and the OpenSSL headers with apt-get when they are
# missing, configures a Release build with the benchmarks in its own
# directory ($QUARN_BENCH_BUILD_DIR, default build-bench/ in the source tree),
# runs every case (about two minutes) and prints a Markdown table of MB/s
# and ratios to OpenSSL, then the performance targets checked on that run.
# The JSON of the run is kept in that directory as bench.json.
#
# --memory runs the peak-memory check instead (it needs about 13 GiB of RAM).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$here")
build_dir=${QUARN_BENCH_BUILD_DIR:-$source_dir/build-bench}

install_missing() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null |
      grep -q "ok installed" || missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  echo "installing:$missing" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -q
  # shellcheck disable=SC2086  # one word per package
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $missing
}

install_missing cmake g++ ninja-build python3 libbenchmark-dev libssl-dev

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUARN_BUILD_BENCH=ON -DQUARN_BUILD_TESTS=OFF -DQUARN_PORTABLE_ONLY=OFF >&2
cmake --build "$build_dir" --target quarn_bench quarn_memory_peak >&2

if [ "${1:-}" = "--memory" ]; then
  exec "$build_dir/bench/quarn_memory_peak"
fi

json="$build_dir/bench.json"
# Three repetitions of every case; the table uses their medians.
"$build_dir/bench/quarn_bench" --benchmark_min_time=0.1 \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json "$@" >&2
python3 "$here/report.py" "$json"
