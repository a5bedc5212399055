#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks the bash completion of the quarn command against the command:
#
#     check_completion.sh SCRIPT QUARN
#
# After `quarn COMMAND -` the completion offers every option that
# `quarn COMMAND --help` lists, and no option the command refuses; it offers
# the commands of `quarn --help` first and after `help`, the values of
# --bits and --mode, and only directories after -t of seal and open. It is
# sourced into a plain bash, without bash-completion's helpers.
set -u
script=$1
quarn=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/empty"
failures=0

problem() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

# shellcheck source=/dev/null
source "$script"

# The words completion offers for a command line whose last word is the one
# being completed.
offered() {
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  _quarn 2>/dev/null
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

commands=$("$quarn" --help | sed -n '/^commands:$/,/^$/p' | awk 'NF && !/:$/ {print $1}')
[ -n "$commands" ] || problem "quarn --help lists no commands"
expected=$(printf '%s\n' $commands --help --version | sort)
[ "$(offered quarn '')" = "$expected" ] ||
  problem "quarn <TAB> offers $(offered quarn '' | tr '\n' ' ')"
[ "$(offered quarn help '')" = "$(printf '%s\n' $commands | sort)" ] ||
  problem "quarn help <TAB> offers $(offered quarn help '' | tr '\n' ' ')"

for command in $commands; do
  [ "$command" = help ] && continue
  listed=$("$quarn" "$command" --help |
    grep -oP '(?<![\w-])(--[a-z][a-z0-9-]*|-[a-zA-Z])(?![\w-])' | sort -u)
  options=$(offered quarn "$command" -)
  for option in $listed; do
    grep -qxF -- "$option" <<<"$options" ||
      problem "quarn $command --help lists $option, which completion does not offer"
  done
  for option in $options; do
    # A flag is taken and --help shows the help; an option with a value
    # takes --help as its value. Either way the command knows the option.
    if "$quarn" "$command" "$option" --help <"$work/empty" 2>&1 >/dev/null |
      grep -qE "unrecognized option|invalid option"; then
      problem "completion offers $option, which quarn $command refuses"
    fi
  done
done

[ "$(offered quarn keygen --bits '')" = "$(printf '%s\n' 128 192 256)" ] ||
  problem "--bits <TAB> offers $(offered quarn keygen --bits '' | tr '\n' ' ')"
[ "$(offered quarn encrypt --mode '')" = "$(printf '%s\n' cbc cfb ecb)" ] ||
  problem "--mode <TAB> offers $(offered quarn encrypt --mode '' | tr '\n' ' ')"
mkdir "$work/dir-a" "$work/dir-b"
: >"$work/file-c"
for option in -t --target-directory; do
  for command in seal open; do
    got=$(cd "$work" && offered quarn "$command" "$option" '')
    [ "$got" = "$(printf '%s\n' dir-a dir-b)" ] ||
      problem "quarn $command $option <TAB> offers $(tr '\n' ' ' <<<"$got")"
  done
done
# After "--" only names follow.
[ -z "$(offered quarn seal -- -)" ] || problem "options offered after --"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "the completion offers every command, option and value the command takes"
