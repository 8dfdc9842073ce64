#!/bin/bash
# Runs a benchmark in N shards with GNU parallel (on one machine, or on
# several with parallel's --sshlogin and a shared OUT), then merges them.
#
#   examples/cluster/parallel.sh N OUT [quorum-run arguments...]
#
# The command it runs is, for I = 1..N side by side:
#   quorum-run ARGS --quiet --shard I/N --out OUT
# and then quorum-report OUT. Its exit status is quorum-report's.
set -uo pipefail
n=$1 out=$2
shift 2
tools=${QUORUM_TOOLS:-build/tools}
seq 1 "$n" | parallel --jobs "$n" --halt never -q "$tools/quorum-run" "$@" --quiet --shard "{}/$n" --out "$out"
exec "$tools/quorum-report" "$out"
