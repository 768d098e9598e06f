# bash completion for cardfile(1): its commands, each command's options, and
# file names.
_cardfile() {
  local cur=${COMP_WORDS[COMP_CWORD]} command="" word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -- ]] && break
    # An option's value is no command; bash parts --sync=LEVEL at '='.
    case $word in
      --from | --after | --count | --interval | --sync)
        [[ ${COMP_WORDS[i + 1]} == = ]] && ((i++))
        ((i++))
        continue ;;
    esac
    if [[ $word != -* ]]; then
      command=$word
      break
    fi
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "dump follow check repair stat create append load help" -- "$cur"))
    fi
    return
  fi
  if [[ $command == help && $cur != -* ]]; then
    COMPREPLY=($(compgen -W "dump follow check repair stat create append load help" -- "$cur"))
    return
  fi
  # The LEVEL of --sync: after it (bash parts --sync=LEVEL at '=' too), or
  # in --sync=LEVEL as one word.
  local prev=${COMP_WORDS[COMP_CWORD-1]} levels="none ordered durable"
  if [[ $prev == --sync || ($prev == = && ${COMP_WORDS[COMP_CWORD-2]} == --sync) ]]; then
    COMPREPLY=($(compgen -W "$levels" -- "${cur#=}"))
    return
  fi
  if [[ $cur == --sync=* ]]; then
    COMPREPLY=($(compgen -P --sync= -W "$levels" -- "${cur#--sync=}"))
    return
  fi
  # A position, a count or seconds: nothing to offer.
  case $prev in
    --from | --after | --count | --interval)
      COMPREPLY=()
      return ;;
  esac
  if [[ $cur == -* ]]; then
    local options="--help"
    case $command in
      dump) options="--json --from --after --help" ;;
      follow) options="--json --from-start --from --after --count --interval --help" ;;
      check | stat) options="--json --help" ;;
      repair) options="--dry-run --no-backup --quiet --help" ;;
      create | load) options="--sync --help" ;;
      append) options="--create --cut --sync --help" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _cardfile cardfile
