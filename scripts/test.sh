#!/usr/bin/env bash
# Builds quarn and runs the whole test suite twice: on the fastest path the
# CPU offers, and with the portable path forced.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh

jobs=$(nproc)
for variant in native portable; do
  dir=build/test-$variant
  flags=()
  [ "$variant" = portable ] && flags+=(-DQUARN_PORTABLE_ONLY=ON)
  echo "== $variant path"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
done
