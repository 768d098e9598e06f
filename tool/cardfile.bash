# bash completion for cardfile(1): its commands, each command's options, and
# file names.
_cardfile() {
  local cur=${COMP_WORDS[COMP_CWORD]} command="" word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -- ]] && break
    # An option's value is no command.
    case $word in
      --from | --after | --count | --interval)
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
  # A position, a count or seconds: nothing to offer.
  case ${COMP_WORDS[COMP_CWORD - 1]} in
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
      append) options="--create --cut --help" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _cardfile cardfile
