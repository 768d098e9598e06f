#!/bin/bash
# bash completion of cardfile: completes what is typed so far, as bash would
# call it on Tab, and compares the candidates.
# usage: completion_test.sh COMPLETION_FILE
set -u
source "$1" || exit 1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" && touch kitchen.tst kettle.msg

failed=0
expect() {  # expect "WORDS TYPED" "CANDIDATES"
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _cardfile
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [[ "${got% }" != "$2" ]]; then
    echo "'$1': expected '$2', got '${got% }'"
    failed=1
  fi
}

expect "cardfile " "append check create dump help load repair stat"
expect "cardfile re" "repair"
expect "cardfile --" "--help --version"
expect "cardfile dump --" "--help --json"
expect "cardfile repair --" "--dry-run --help --no-backup"
expect "cardfile check --" "--help"
expect "cardfile append --" "--create --cut --help --sync="
expect "cardfile load --" "--help --sync="
expect "cardfile create --sync=" "--sync=durable --sync=none --sync=ordered"
expect "cardfile append --sync=o" "--sync=ordered"
# As bash splits the word at '=' by default.
expect "cardfile load --sync = d" "durable"
expect "cardfile stat --" "--help --json"
expect "cardfile help s" "stat"
expect "cardfile --json dump k" "kettle.msg kitchen.tst"
expect "cardfile help d" "dump"
expect "cardfile check kit" "kitchen.tst"
[[ $(complete -p cardfile) == "complete -F _cardfile cardfile" ]] || { echo "not registered"; failed=1; }
exit $failed
