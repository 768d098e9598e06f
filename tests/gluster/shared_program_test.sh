#!/bin/bash
# The program on two clients of one volume: in every round PER_MOUNT copies
# of it run through each mount at once, in one directory, each appending
# three rooms to flr-room.tst and three messages to each of h.msg, k.msg and
# a.msg, with texts of its own; meanwhile readers check the four files
# through both mounts without a pause. Afterwards every card is counted on
# both bricks.
#
#   glusterbed.sh shared_program_test.sh TEST CARDFILE [ROUNDS [PER_MOUNT]]
#
# Prints one line of figures and exits 0 only when every card is on both
# bricks, no file is damaged, no program wrote a diagnostic and no reader
# called a file damaged or missing that was sound and there.
set -u
program=$1
cardfile=$2
rounds=${3:-10}
per_mount=${4:-4}
readonly files="flr-room.tst h.msg k.msg a.msg"
# The readers' cardfile may be another build's.
reader_cardfile=${READER_CARDFILE:-$cardfile}

work=$(mktemp -d /tmp/shared-program.XXXXXX)
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
# A directory of its own: one removed and made again under the same name
# would be a stale handle to the other client for a while.
name=$(basename "$work")
dir_a=$GLUSTERBED_MOUNT_A/$name
dir_b=$GLUSTERBED_MOUNT_B/$name
mkdir "$dir_a" || exit 1

# One program's input: texts that name the round, the program and the card,
# so that each card can be found afterwards.
input_of() {
  local tag=$1
  for room in 1 2 3; do
    case $room in 1) file=h.msg ;; 2) file=k.msg ;; 3) file=a.msg ;; esac
    printf '%s\n%s\n' "${tag}room$room" "$file"
    for message in 1 2 3; do printf '%s\n' "${tag}m$room$message"; done
  done
}

# A reader: checks the four files through one mount until told to stop. A
# file counts only once the brick shows it, so a check that cannot open it
# found a file that another client had created before.
reader() {
  local dir=$1 log=$2
  while [ ! -e "$work/stop" ]; do
    for f in $files; do
      [ -e "$GLUSTERBED_BRICK_A/$name/$f" ] || continue
      (cd "$dir" && "$reader_cardfile" check "$f" >/dev/null 2>&1)
      echo "$f $?" >>"$log"
    done
  done
}
reader "$dir_a" "$work/reader-a" &
reader_a=$!
reader "$dir_b" "$work/reader-b" &
reader_b=$!

started=$(date +%s.%N)
for round in $(seq "$rounds"); do
  pids=()
  for p in $(seq $((2 * per_mount))); do
    dir=$dir_a
    [ "$p" -gt "$per_mount" ] && dir=$dir_b
    tag="r${round}p$p"
    (cd "$dir" && input_of "$tag" | "$program" >"$work/$tag.out" 2>"$work/$tag.err") &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid"; done
done
elapsed=$(echo "$(date +%s.%N) - $started" | bc)
touch "$work/stop"
wait "$reader_a" "$reader_b"

expected=$((rounds * 2 * per_mount * 12))
# The cards each brick holds in its chains, each text once.
found_on() {
  local brick=$1/$name
  for f in $files; do
    "$cardfile" dump --json "$brick/$f" 2>/dev/null
  done | grep -o '"\(text\|name\)":"r[0-9]*p[0-9]*\(room\|m\)[0-9]*"' | sort -u | wc -l
}
found_a=$(found_on "$GLUSTERBED_BRICK_A")
found_b=$(found_on "$GLUSTERBED_BRICK_B")
damaged=0
for brick in "$GLUSTERBED_BRICK_A" "$GLUSTERBED_BRICK_B"; do
  for f in $files; do
    "$cardfile" check "$brick/$name/$f" >/dev/null 2>&1 || damaged=$((damaged + 1))
  done
done
same=yes
for f in $files; do
  cmp -s "$GLUSTERBED_BRICK_A/$name/$f" "$GLUSTERBED_BRICK_B/$name/$f" || same=no
done
# Diagnostics end with no new line: each is counted by its mark.
diagnostics=$(cat "$work"/*.err | grep -o 'Crashola' | wc -l)
refusals=$(cat "$work"/*.err |
  grep -o 'Unable to append to a damaged card file!\|Unable to lock the header card!' | wc -l)
open_failures=$(cat "$work"/*.err | grep -o 'Unable to open file!' | wc -l)
failed_runs=0
for err in "$work"/*.err; do [ -s "$err" ] && failed_runs=$((failed_runs + 1)); done
checks=$(cat "$work"/reader-* 2>/dev/null | wc -l)
# A file that is sound on the bricks now was sound at every check: nothing
# mends a card file here.
false_reports=0
missing=0
for f in $files; do
  sound=yes
  "$cardfile" check "$GLUSTERBED_BRICK_A/$name/$f" >/dev/null 2>&1 || sound=no
  if [ "$sound" = yes ]; then
    false_reports=$((false_reports + $(cat "$work"/reader-* 2>/dev/null | grep -c "^$f 1$")))
  fi
  missing=$((missing + $(cat "$work"/reader-* 2>/dev/null | grep -c "^$f 2$")))
done
echo "cards expected $expected, found on brick A $found_a, on brick B $found_b;" \
  "files damaged $damaged of 8, bricks equal: $same;" \
  "diagnostics $diagnostics in $failed_runs of $((rounds * 2 * per_mount)) runs" \
  "(refusals $refusals, open failures $open_failures);" \
  "reader checks $checks, false damage reports $false_reports, files not found $missing;" \
  "${elapsed%.*} s"
[ "$found_a" = "$expected" ] && [ "$found_b" = "$expected" ] && [ "$damaged" = 0 ] &&
  [ "$same" = yes ] && [ "$diagnostics" = 0 ] && [ "$false_reports" = 0 ] && [ "$missing" = 0 ]
