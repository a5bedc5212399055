# SPDX-License-Identifier: BSD-2-Clause
# Bash completion for quarn, installed as
# share/bash-completion/completions/quarn, where bash-completion looks for
# a command's completion the first time it is asked. The commands and each
# command's options are read from the command's own help texts, so they
# follow the command as it grows.

_quarn_words() {
  # The options a help text lists (long and short), or its commands.
  "$@" 2>/dev/null | grep -oE '(^|[[:space:][|])--?[[:alnum:]][[:alnum:]-]*' |
    sed 's/^[[:space:][|]*//' | sort -u
}

_quarn() {
  local cur prev quarn=${COMP_WORDS[0]}
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [ "$COMP_CWORD" -eq 1 ]; then
    local commands
    commands=$("$quarn" --help 2>/dev/null |
      sed -n 's/^  \([a-z][a-z0-9]*\) .*/\1/p')
    COMPREPLY=($(compgen -W "$commands help --help --version" -- "$cur"))
    return
  fi
  local command=${COMP_WORDS[1]}
  case $prev in
    --key-file)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --bits)
      COMPREPLY=($(compgen -W "128 192 256" -- "$cur"))
      return
      ;;
    --mode)
      COMPREPLY=($(compgen -W "ecb cbc cfb" -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W "v03 cobblestone-128" -- "$cur"))
      return
      ;;
    --target-directory)
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    -t)
      # seal's and open's target directory; sha256's -t is --text
      if [ "$command" = seal ] || [ "$command" = open ]; then
        COMPREPLY=($(compgen -d -- "$cur"))
        return
      fi
      ;;
    --iv | --jobs | -j | --context)
      return
      ;;
  esac
  if [ "$command" = help ]; then
    COMPREPLY=($(compgen -W "$("$quarn" --help 2>/dev/null |
      sed -n 's/^  \([a-z][a-z0-9]*\) .*/\1/p')" -- "$cur"))
    return
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_quarn_words "$quarn" "$command" --help)" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}

complete -o filenames -o bashdefault -F _quarn quarn
