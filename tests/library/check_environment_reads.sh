#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks that a shared library reads the environment only through
# secure_getenv, which answers nothing in a process running setuid, setgid or
# with raised file capabilities: it must import secure_getenv and neither
# getenv nor the environment array itself.
set -u
library=$1
imports=$("${NM:-nm}" -D --undefined-only "$library" | awk '{ sub(/@.*/, "", $NF); print $NF }')
if ! grep -qx secure_getenv <<<"$imports"; then
  echo "$library: does not import secure_getenv (is it the library?)"
  exit 1
fi
plain=$(grep -xE 'getenv|environ|_environ|__environ' <<<"$imports")
if [ -n "$plain" ]; then
  echo "$library: reads the environment past secure_getenv through:" $plain
  exit 1
fi
echo "$library: reads the environment through secure_getenv only"
