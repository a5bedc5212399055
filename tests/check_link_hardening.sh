#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks that each ELF file given binds every symbol at load (BIND_NOW) and
# has a read-only-after-relocation segment (GNU_RELRO).
set -u
failed=0
for file in "$@"; do
  if ! readelf -d "$file" | grep -Eq 'BIND_NOW|FLAGS_1.*NOW'; then
    echo "$file: not linked with -z now"
    failed=1
  fi
  if ! readelf -lW "$file" | grep -q GNU_RELRO; then
    echo "$file: not linked with -z relro"
    failed=1
  fi
done
[ $failed -eq 0 ] && echo "bound at load with read-only relocations: $*"
exit $failed
