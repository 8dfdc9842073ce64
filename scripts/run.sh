#!/usr/bin/env bash
# Runs Quorum beside OpenCV's trackers and shows how they compare.
#   bash scripts/run.sh                  the synthetic demo sequence
#   bash scripts/run.sh PATH [options]   a sequence folder or a video (options
#                                        go to quorum-run; see its --help)
set -euo pipefail
cd "$(dirname "$0")/.."

build="${QUORUM_BUILD_DIR:-build}"
run="$build/tools/quorum-run"
synth="$build/tools/quorum-synth"

if [ ! -x "$run" ] || [ ! -x "$synth" ] || [ ! -x "$build/src/quorum-trax" ]; then
  mkdir -p out
  echo "run: building into $build/ (first time only; log in out/build.log)"
  # Show the build's own percentage on one line while the log keeps it all.
  if ! QUORUM_BUILD_DIR="$build" QUORUM_TARGETS="quorum-run quorum-synth quorum-trax" \
      bash scripts/setup.sh 2>&1 | tee out/build.log |
      { grep --line-buffered -o '^\[ *[0-9]*%\]' || true; } |
      while read -r pct; do printf '\rrun: building %s' "$pct" >&2; done; then
    printf '\n' >&2
    tail -n 20 out/build.log
    echo "run: the build failed; see out/build.log"
    exit 1
  fi
  printf '\rrun: built.            \n' >&2
fi

# Default peers and output folder unless the caller chose them.
defaults=()
args=" $* "
[[ "$args" == *" --peer "* || "$args" == *" --peers "* ]] || defaults+=(--peer kcf,csrt,medianflow)
if [[ "$args" != *" --out "* && "$args" != *" -o "* ]]; then
  # out/run is this script's scratch folder: a rebuilt Quorum or other options
  # would make quorum-run refuse the last run's results there, so start afresh.
  [ -d out/run ] && echo "run: replacing the last run's results in out/run/" && rm -rf out/run
  defaults+=(--out out/run)
fi

if [ $# -eq 0 ] || [[ "$1" == -* ]]; then
  if [ ! -f out/synthetic/groundtruth.txt ]; then
    echo "run: writing the synthetic sequence to out/synthetic/"
    "$synth" out/synthetic
  fi
  set -- out/synthetic "$@"
fi

echo "run: tracking $1 ..."
exec "$run" "$@" "${defaults[@]}"
