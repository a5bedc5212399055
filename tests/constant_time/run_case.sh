#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs one case of secret_flow under memcheck and checks the verdict.
#
#   run_case.sh PROGRAM CASE clean|reported
#
# clean: memcheck must report no branch or address that depends on the
# secrets. reported: it must report one (the control: a path known to index
# tables by secret bytes). Exits 77, which CTest counts as skipped, when
# Valgrind is missing or cannot run the kernel set.
set -u
program=$1 case=$2 expect=$3
if [ -z "$(command -v valgrind)" ]; then
  echo "skipped: valgrind is not installed"
  exit 77
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
valgrind --tool=memcheck --error-exitcode=99 --track-origins=yes \
  --log-file="$log" "$program" "$case"
status=$?
case $status in
  0) verdict=clean ;;
  99) verdict=reported ;;
  3)
    echo "skipped: no such kernel set here (on this CPU as Valgrind presents it, or in this build)"
    exit 77
    ;;
  *)
    cat "$log"
    echo "secret_flow $case failed under valgrind (status $status)"
    exit 1
    ;;
esac
if [ "$verdict" != "$expect" ]; then
  cat "$log"
  echo "$case: memcheck verdict '$verdict', expected '$expect'"
  exit 1
fi
echo "$case: $verdict, as expected"
