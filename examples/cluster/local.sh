#!/bin/bash
# Runs a benchmark in N shards as background processes of one shell, then
# merges them: what a cluster does, on one machine.
#
#   examples/cluster/local.sh N OUT [quorum-run arguments...]
set -uo pipefail
n=$1 out=$2
shift 2
tools=${QUORUM_TOOLS:-build/tools}
for i in $(seq 1 "$n"); do
  "$tools/quorum-run" "$@" --quiet --shard "$i/$n" --out "$out" &
done
wait
exec "$tools/quorum-report" "$out"
