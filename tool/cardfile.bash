# bash completion for cardfile(1): its commands, each command's options, and
# file names.
_cardfile() {
  local cur=${COMP_WORDS[COMP_CWORD]} command="" word i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -- ]] && break
    if [[ $word != -* ]]; then
      command=$word
      break
    fi
  done
  if [[ -z $command ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "--help --version" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "dump check repair stat create append load help" -- "$cur"))
    fi
    return
  fi
  case $command in
    help)
      COMPREPLY=($(compgen -W "dump check repair stat create append load help" -- "$cur"))
      return ;;
  esac
  # The levels of --sync=LEVEL; bash splits the word at '=' unless told not to.
  local levels="none ordered durable" prev=${COMP_WORDS[COMP_CWORD-1]}
  case $command in
    append | load | create)
      if [[ $cur == --sync=* ]]; then
        COMPREPLY=($(compgen -P --sync= -W "$levels" -- "${cur#--sync=}"))
        return
      elif [[ $cur == = && $prev == --sync ]]; then
        COMPREPLY=($levels)
        return
      elif [[ $prev == = && ${COMP_WORDS[COMP_CWORD-2]} == --sync ]]; then
        COMPREPLY=($(compgen -W "$levels" -- "$cur"))
        return
      fi ;;
  esac
  if [[ $cur == -* ]]; then
    local options="--help"
    case $command in
      dump) options="--json --help" ;;
      repair) options="--dry-run --no-backup --help" ;;
      stat) options="--json --help" ;;
      append) options="--create --cut --sync= --help" ;;
      load | create) options="--sync= --help" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    [[ ${#COMPREPLY[@]} == 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _cardfile cardfile
