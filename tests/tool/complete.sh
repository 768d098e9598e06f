#!/bin/bash
# Completes what is typed, as bash calls the completion of cardfile on Tab:
# for each line of standard input (the words typed so far; a space at its end
# begins a new word), one line of the candidates, sorted and parted by
# spaces. Then how the completion is registered.
# usage: complete.sh COMPLETION_FILE < TYPED
set -u
source "$1" || exit 1
while IFS= read -r typed; do
  read -r -a COMP_WORDS <<<"$typed"
  [[ $typed == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _cardfile
  if ((${#COMPREPLY[@]} > 0)); then
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
  else
    echo
  fi
done
complete -p cardfile
