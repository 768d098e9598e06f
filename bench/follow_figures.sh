#!/bin/sh
# The follower's figures in one run: under the GlusterFS bed, so that the
# volume's come beside the local ones; where the bed cannot be set up (no
# /dev/fuse, no gluster, not root: status 77), the local ones alone.
#
#   follow_figures.sh GLUSTERBED FIGURES [SECONDS]
bed=$1
figures=$2
shift 2
"$bed" "$figures" "$@"
status=$?
[ "$status" -eq 77 ] && exec "$figures" "$@"
exit "$status"
