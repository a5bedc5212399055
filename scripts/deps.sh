#!/usr/bin/env bash
# Installs the Debian packages that building and testing quarn needs, when
# any of them is missing (valgrind checks for secret-dependent branches,
# qemu-user runs the command under an emulated CPU).
# Extra package names may be passed as arguments.
set -euo pipefail

packages=(cmake ninja-build gcc g++ make pkg-config libgtest-dev python3 valgrind binutils qemu-user "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
