#!/bin/bash
# One shard of a quorum-run benchmark, as a task of a Slurm array job.
#
#   sbatch --array=1-N examples/cluster/shard.sbatch OUT [quorum-run arguments...]
#
# Every task runs the same command with --shard I/N into the shared folder
# OUT; merge with quorum-report OUT when all are done (submit.sh does both).
# A task that is cut off can be submitted again: what it completed is kept.
#SBATCH --job-name=quorum-shard
#SBATCH --cpus-per-task=2
#SBATCH --output=quorum-shard-%A_%a.log
set -euo pipefail
out=$1
shift
tools=${QUORUM_TOOLS:-build/tools}
count=${SLURM_ARRAY_TASK_COUNT:-$((SLURM_ARRAY_TASK_MAX - SLURM_ARRAY_TASK_MIN + 1))}
index=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-1} + 1))
exec "$tools/quorum-run" "$@" --quiet --shard "$index/$count" --out "$out"
