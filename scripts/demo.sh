#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds quarn, makes a demo key, seals the sample image, opens it again and
# shows that the bytes match.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh build

dir=build/demo
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARN_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
quarn=$dir/tools/quarn
image=examples/sample.ppm

"$quarn" keygen "$work/demo.key"
"$quarn" seal --key-file "$work/demo.key" "$image" "$work/sample.sealed"
"$quarn" open --key-file "$work/demo.key" "$work/sample.sealed" "$work/sample.opened"

echo "image:     $(stat -c %s "$image") bytes  $image"
echo "sealed:    $(stat -c %s "$work/sample.sealed") bytes"
echo "opened:    $(stat -c %s "$work/sample.opened") bytes"
if cmp -s "$image" "$work/sample.opened"; then
  echo "result:    the opened bytes match the image"
else
  echo "result:    MISMATCH" >&2
  exit 1
fi
