#!/usr/bin/env bash
# missing_subsystem_test.sh SOURCE: a tree without src/hmm/ stops the
# configuration with a message, unless QUORUM_SUBSYSTEMS leaves hmm out.
set -euo pipefail
source=$1
work=$(mktemp -d /tmp/quorum-subsystems.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/tree"
for part in CMakeLists.txt cmake src python; do
  [ -e "$source/$part" ] && cp -r "$source/$part" "$work/tree/"
done
rm -rf "$work/tree/src/hmm"
off=(-DQUORUM_BUILD_TESTS=OFF -DQUORUM_BUILD_BENCH=OFF -DQUORUM_BUILD_PYTHON=OFF)

if cmake -S "$work/tree" -B "$work/full" "${off[@]}" >"$work/full.log" 2>&1; then
  echo "configured without src/hmm/"; exit 1
fi
grep -q "src/hmm/ is missing" "$work/full.log" || { cat "$work/full.log"; exit 1; }

cmake -S "$work/tree" -B "$work/narrow" "${off[@]}" \
  -DQUORUM_SUBSYSTEMS="trax;fot;kcf;colortracker;segmentation;detector" >"$work/narrow.log" 2>&1 \
  || { cat "$work/narrow.log"; exit 1; }
echo "subsystem check: ok"
