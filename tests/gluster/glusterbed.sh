#!/bin/bash
# A GlusterFS test bed on this machine: a replica-2 volume on two bricks in a
# temporary directory on the loopback address, mounted twice with default
# options, as two machines would mount it.
#
#   glusterbed.sh COMMAND [ARG...]
#
# runs COMMAND with these in its environment:
#   GLUSTERBED_VOLUME      the volume's name
#   GLUSTERBED_MOUNT_A/_B  the two mounts
#   GLUSTERBED_BRICK_A/_B  the two bricks' directories (read them, never write)
#   GLUSTERBED             this script, for the commands below
# and answers COMMAND's exit status. Everything it made goes again on every
# way out: the end of COMMAND, a failure, SIGINT, SIGTERM or SIGHUP. Two
# copies may run at once; each has a volume and directory of its own.
#
# Commands for COMMAND to call, with the environment above:
#   glusterbed.sh kill-brick A|B   SIGKILL the brick's process
#   glusterbed.sh start-bricks     start the bricks that are down
#   glusterbed.sh heal             heal the volume and wait until nothing is
#                                  left to heal (fails after 120 s)
#
# Where /dev/fuse, the gluster programs or root's rights are missing it says
# so in one line and exits with 77, the suite's skip.
set -u

readonly kSkip=77
readonly kShared=/run/cardfile-glusterbed
readonly kLock=$kShared/lock
# Gluster takes no brick on 127.0.0.1 or localhost; 127.0.0.2 is the same
# loopback interface under another name.
readonly kBrickHost=127.0.0.2

say() { echo "glusterbed: $*" >&2; }

# Gluster's management is one transaction at a time across the machine, and
# glusterd is shared by every copy of the bed: both under one lock.
locked() { flock -o "$kLock" "$@"; }
gcli() { locked gluster --mode=script "$@"; }

brick_pid() {
  local brick=$1
  gluster --mode=script volume status "$GLUSTERBED_VOLUME" "$kBrickHost:$brick" --xml 2>/dev/null |
    sed -n 's:.*<pid>\([0-9-]*\)</pid>.*:\1:p' | head -n 1
}

case "${1:-}" in
  kill-brick)
    brick=$GLUSTERBED_BRICK_A
    [ "${2:-}" = B ] && brick=$GLUSTERBED_BRICK_B
    pid=$(brick_pid "$brick")
    if [ -z "$pid" ] || [ "$pid" -le 0 ]; then say "no process for brick $brick"; exit 1; fi
    kill -KILL "$pid"
    # Until the brick is seen down, a start would find it up.
    for _ in $(seq 100); do
      p=$(brick_pid "$brick")
      { [ -z "$p" ] || [ "$p" -le 0 ]; } && exit 0
      sleep 0.1
    done
    exit 0
    ;;
  start-bricks)
    # glusterd may not have seen the brick go yet: until it has, a start
    # finds nothing to start.
    for _ in $(seq 100); do
      gcli volume start "$GLUSTERBED_VOLUME" force >/dev/null 2>&1
      a=$(brick_pid "$GLUSTERBED_BRICK_A")
      b=$(brick_pid "$GLUSTERBED_BRICK_B")
      [ "${a:-0}" -gt 0 ] && [ "${b:-0}" -gt 0 ] && exit 0
      sleep 0.2
    done
    say "the bricks would not start"
    exit 1
    ;;
  heal)
    for _ in $(seq 240); do
      gcli volume heal "$GLUSTERBED_VOLUME" >/dev/null 2>&1
      info=$(gluster --mode=script volume heal "$GLUSTERBED_VOLUME" info 2>/dev/null)
      pending=$(echo "$info" | awk '/^Number of entries:/ { n += $4 } END { print n + 0 }')
      bricks=$(echo "$info" | grep -c '^Status: Connected')
      [ "$pending" = 0 ] && [ "$bricks" = 2 ] && exit 0
      sleep 0.5
    done
    say "the volume is not healed after 120 s"
    exit 1
    ;;
esac

if [ $# -eq 0 ]; then
  echo "usage: glusterbed.sh COMMAND [ARG...]" >&2
  exit 2
fi

# What the bed needs, each checked before anything is made.
if [ ! -c /dev/fuse ]; then say "skipped: no /dev/fuse on this machine"; exit $kSkip; fi
for tool in glusterd gluster mount.glusterfs flock; do
  command -v "$tool" >/dev/null 2>&1 ||
    { say "skipped: $tool is not installed (glusterfs-server, glusterfs-client)"; exit $kSkip; }
done
if [ "$(id -u)" != 0 ]; then say "skipped: glusterd and mounts need root"; exit $kSkip; fi

mkdir -p "$kShared"
dir=""
volume=""
child=""
mounted=()
created=0
started_glusterd=0

cleanup() {
  local status=$?
  trap '' INT TERM HUP
  if [ -n "$child" ]; then kill -TERM -- "-$child" 2>/dev/null || kill -TERM "$child" 2>/dev/null; wait "$child" 2>/dev/null; fi
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null; done
  if [ "$created" = 1 ]; then
    gcli volume stop "$volume" force >/dev/null 2>&1
    gcli volume delete "$volume" >/dev/null 2>&1
  fi
  # The last bed out stops the glusterd that a bed started.
  if [ -n "$dir" ]; then
    locked sh -c '
      rm -f "$1/users/$2"
      for user in "$1"/users/*; do
        [ -e "$user" ] || continue
        kill -0 "${user##*/}" 2>/dev/null && exit 0
        rm -f "$user"
      done
      if [ -f "$1/glusterd.pid" ]; then
        pid=$(cat "$1/glusterd.pid")
        rm -f "$1/glusterd.pid"
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = glusterd ] && kill -TERM "$pid"
      fi' sh "$kShared" "$$"
  fi
  [ -n "$dir" ] && rm -rf "$dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

dir=$(mktemp -d /tmp/glusterbed.XXXXXX) || exit 1
volume="cardfile-$(basename "$dir" | tr -cd 'A-Za-z0-9')-$$"
mkdir -p "$kShared/users" "$dir/brick-a" "$dir/brick-b" "$dir/mount-a" "$dir/mount-b"

# glusterd: started here unless it runs; then the bed's users share it.
locked sh -c '
  : > "$1/users/$2"
  if ! gluster --mode=script pool list >/dev/null 2>&1; then
    glusterd --pid-file="$1/glusterd.pid" || exit 1
  fi' sh "$kShared" "$$" || { say "glusterd would not start"; exit 1; }
for _ in $(seq 100); do
  gluster --mode=script pool list >/dev/null 2>&1 && break
  sleep 0.1
done

# A bed killed outright (SIGKILL, as a test's timeout does) runs no trap:
# its volume, bricks and mounts stay until a later bed takes them away. A
# volume is a bed's by its name, which ends in the bed's process number; one
# whose bed is gone is removed with everything it left.
reap_orphans() {
  local vol pid mnt orphan_dir
  for vol in $(gluster --mode=script volume list 2>/dev/null | grep '^cardfile-glusterbed'); do
    pid=${vol##*-}
    case $pid in '' | *[!0-9]*) continue ;; esac
    grep -qs glusterbed.sh "/proc/$pid/cmdline" && continue
    say "removing volume $vol, left by a bed that was killed"
    for mnt in $(awk -v src="127.0.0.1:/$vol" '$1 == src { print $2 }' /proc/mounts); do
      umount "$mnt" 2>/dev/null || umount -l "$mnt" 2>/dev/null
    done
    gcli volume stop "$vol" force >/dev/null 2>&1
    gcli volume delete "$vol" >/dev/null 2>&1
    orphan_dir=/tmp/glusterbed.${vol#cardfile-glusterbed}
    orphan_dir=${orphan_dir%-*}
    [ -d "$orphan_dir" ] && rm -rf "$orphan_dir"
  done
}
reap_orphans

# Bricks on the root file system and two on one host need force.
if ! gcli volume create "$volume" replica 2 "$kBrickHost:$dir/brick-a" "$kBrickHost:$dir/brick-b" \
    force >"$dir/create.log" 2>&1; then
  say "volume create failed: $(cat "$dir/create.log")"
  exit 1
fi
created=1
if ! gcli volume start "$volume" >"$dir/start.log" 2>&1; then
  say "volume start failed: $(cat "$dir/start.log")"
  exit 1
fi
for side in a b; do
  if ! mount -t glusterfs "127.0.0.1:/$volume" "$dir/mount-$side"; then
    say "mount failed"
    exit 1
  fi
  mounted+=("$dir/mount-$side")
done
# A mount answers once its client has met both bricks.
for _ in $(seq 100); do
  stat -f -c %T "$dir/mount-a" 2>/dev/null | grep -q fuse && ls "$dir/mount-b" >/dev/null 2>&1 && break
  sleep 0.1
done

export GLUSTERBED="$0" GLUSTERBED_VOLUME="$volume" \
  GLUSTERBED_MOUNT_A="$dir/mount-a" GLUSTERBED_MOUNT_B="$dir/mount-b" \
  GLUSTERBED_BRICK_A="$dir/brick-a" GLUSTERBED_BRICK_B="$dir/brick-b"
# In its own process group, so that a signal to the bed reaches all of it;
# waited for in the background, so that the bed's traps run meanwhile.
set -m
"$@" &
child=$!
set +m
wait "$child"
status=$?
child=""
exit "$status"
