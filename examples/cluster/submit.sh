#!/bin/bash
# Submits a benchmark in N shards as a Slurm array job, and the merge as a job
# that starts when every shard has ended (successful or not: the report marks
# what is missing or failed).
#
#   examples/cluster/submit.sh N OUT [quorum-run arguments...]
#   e.g. examples/cluster/submit.sh 8 /shared/results/run1 /shared/sequences/* --peer csrt
#
# QUORUM_TOOLS (default build/tools) is where quorum-run and quorum-report are,
# as seen from the compute nodes; OUT must be a folder they all reach.
set -euo pipefail
here=$(dirname "$0")
n=$1 out=$2
shift 2
tools=${QUORUM_TOOLS:-build/tools}
export QUORUM_TOOLS=$tools
array=$(sbatch --parsable --array=1-"$n" "$here/shard.sbatch" "$out" "$@")
sbatch --parsable --dependency=afterany:"$array" --job-name=quorum-report --output=quorum-report-%j.log \
  --wrap "$(printf '%q ' "$tools/quorum-report" "$out")"
echo "shards: job $array; report: $out/summary.csv when both jobs are done"
