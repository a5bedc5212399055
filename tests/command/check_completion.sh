#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# The bash completion of quarn, sourced as bash-completion would and asked
# as bash asks it: the commands, each command's options as its help lists
# them (so a new option is completed without a change here), the values of
# --bits, --mode and --format, directories after seal's and open's -t, and
# files after --key-file.
#
# usage: check_completion.sh COMPLETION QUARN
set -u
source "$1"
quarn=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/key.file"
failed=0

completes() {  # WANTED WORD...: the completions of the last word
  local wanted=$1
  shift
  COMP_WORDS=("$quarn" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quarn
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$wanted" ]; then
    echo "quarn $*: got [$got], wanted [$wanted]"
    failed=1
  fi
}

completes "seal sha256" s
completes "open" help o
completes "--progress" sha256 --pro
completes "--jobs" sha256 --j
completes "--no-progress" seal --no
completes "--context --force --format --help --hold --jobs --key-file --no-progress --progress --recursive --target-directory" open --
completes "ecb cbc cfb" encrypt --mode ""
completes "128 192 256" keygen --bits ""
completes "$work/key.file" seal --key-file "$work/key."
mkdir "$work/out.dir"
completes "$work/out.dir" seal -t "$work/out."
completes "$work/out.dir" open --target-directory "$work/out."
completes "v03 cobblestone-128" open --format ""
completes "" sha256 --jobs ""
# Every option of every command's help is offered after "--".
for command in keygen seal open encrypt decrypt sha256; do
  COMP_WORDS=("$quarn" "$command" --)
  COMP_CWORD=2
  COMPREPLY=()
  _quarn
  for option in $("$quarn" "$command" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
    case " ${COMPREPLY[*]} " in
      *" $option "*) ;;
      *) echo "quarn $command --: $option not offered"; failed=1 ;;
    esac
  done
done
[ "$failed" = 0 ] && echo "bash completes quarn's commands, options and values"
exit "$failed"
