#!/usr/bin/env bash
# The accuracy table: Quorum and OpenCV's trackers on every dev sequence from the seven
# starts (the ground truth, shifts of 10 % of the box left, right, up and
# down, scalings 0.9 and 1.1 about its centre) and under the supervised
# protocol (failures), from the ground-truth box and from the same seven
# starts, since one start's count of failures moves with a pixel.
#   bash scripts/accuracy.sh [OUT] [quorum-run options, e.g. --config FILE]
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QUORUM_BUILD_DIR:-build}"
out="${1:-results/accuracy}"
shift || true
jobs="${JOBS:-7}"
peers="${PEERS:-all}"
sequences=(../shared/data/sequences/*)

"$build/tools/quorum-run" "${sequences[@]}" --starts seven --peer "$peers" -j "$jobs" --no-video --quiet \
  -o "$out/starts" "$@"
"$build/tools/quorum-run" "${sequences[@]}" --reset --peer "$peers" -j "$jobs" --no-video --quiet \
  -o "$out/reset" "$@"
"$build/tools/quorum-run" "${sequences[@]}" --reset --starts seven --peer "$peers" -j "$jobs" --no-video --quiet \
  -o "$out/reset-starts" "$@"
echo "AUC over the seven starts (mean, deviation, min, max): $out/starts/starts.csv"
echo "supervised failures: $out/reset/summary.csv (ground-truth box), $out/reset-starts/summary.csv (seven starts)"
# Failures per tracker summed over the sequences, averaged over the starts.
awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
         $col["sequence"] != "all" { t = $col["tracker"]; sum[t] += $col["failures"]
                                     if (!((t, $col["start"]) in seen)) { seen[t, $col["start"]] = 1; n[t]++ } }
         END { for (t in sum) printf "%s: %.1f failures per start (%d starts)\n", t, sum[t] / n[t], n[t] }' \
  "$out/reset-starts/summary.csv"
