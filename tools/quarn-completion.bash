# SPDX-License-Identifier: BSD-2-Clause
# Bash completion for the quarn command, installed as
# share/bash-completion/completions/quarn, where bash-completion looks for
# it when `quarn` is first completed. Written with compgen alone, so that
# it works with or without bash-completion's helpers; where it offers
# nothing (the files a command reads or writes), bash completes file names.
# The option lists are those the command takes: tests/install/
# check_completion.sh holds them to `quarn COMMAND --help` and the command.

_quarn_options() {
  case $1 in
    keygen) echo "--bits --force --help -h" ;;
    seal)
      echo "--key-file --force --progress --no-progress --target-directory -t" \
        "--recursive -r --jobs -j --format --context --help -h" ;;
    open)
      echo "--key-file --force --progress --no-progress --target-directory -t" \
        "--recursive -r --jobs -j --format --context --hold --help -h" ;;
    encrypt | decrypt) echo "--mode --bits --iv --key-file --force --help -h" ;;
    sha256)
      echo "--binary -b --check -c --tag --text -t --zero -z" \
        "--ignore-missing --quiet --status --strict --warn -w --jobs -j" \
        "--progress --no-progress --help -h" ;;
  esac
}

_quarn() {
  local commands="keygen seal open encrypt decrypt sha256 help"
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
  if [[ $command == help ]]; then
    ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi

  # The value of the option before, where it has values to offer.
  case $command:$prev in
    *:--bits) COMPREPLY=($(compgen -W "128 192 256" -- "$cur")); return ;;
    seal:--format | open:--format)
      COMPREPLY=($(compgen -W "v03 cobblestone-128" -- "$cur")); return ;;
    *:--context) return ;;  # the caller's text
    encrypt:--mode | decrypt:--mode)
      COMPREPLY=($(compgen -W "ecb cbc cfb" -- "$cur")); return ;;
    seal:-t | open:-t | seal:--target-directory | open:--target-directory)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur")); return ;;
    *:--jobs | *:-j | *:--iv) return ;;  # a number, hex digits
    *:--key-file) return ;;             # a file: bash completes it
  esac

  # "--" ends the options: only names follow it.
  local i
  for ((i = 2; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == -- ]] && return
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_quarn_options "$command")" -- "$cur"))
  fi
}

complete -F _quarn -o bashdefault -o default quarn
