#!/usr/bin/env bash
# The accuracy table: Quorum and CSRT on every dev sequence from the seven
# starts (the ground truth, shifts of 10 % of the box left, right, up and
# down, scalings 0.9 and 1.1 about its centre) and under the supervised
# protocol (failures).
#   bash scripts/accuracy.sh [OUT] [quorum-run options, e.g. --config FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QUORUM_BUILD_DIR:-build}"
out="${1:-results/accuracy}"
shift || true
jobs="${JOBS:-7}"
sequences=(../shared/data/sequences/*)

"$build/tools/quorum-run" "${sequences[@]}" --starts seven --peer csrt -j "$jobs" --no-video --quiet \
  -o "$out/starts" "$@"
"$build/tools/quorum-run" "${sequences[@]}" --reset --peer csrt -j "$jobs" --no-video --quiet \
  -o "$out/reset" "$@"
echo "AUC over the seven starts (mean, deviation, min, max): $out/starts/starts.csv"
echo "supervised failures: $out/reset/summary.csv"
