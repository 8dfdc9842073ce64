#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 30) from the seed corpus in fuzz/corpus/ with fuzz/quorum.dict.
# New inputs go to build-fuzz/corpus/, crashes to build-fuzz/crash-*; the
# regression inputs in fuzz/regressions/ are replayed first.
#   bash scripts/fuzz.sh            about 30 s per target
#   bash scripts/fuzz.sh 3600       an hour per target
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
build=build-fuzz
cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j 4 >/dev/null

status=0
for target in message region groundtruth; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  if [ -d "fuzz/regressions/$target" ]; then
    "$build/fuzz_$target" fuzz/regressions/"$target"/* >/dev/null 2>&1 || {
      echo "fuzz: $target fails on a regression input in fuzz/regressions/$target"; status=1; }
  fi
  echo "fuzz: $target for ${seconds}s"
  if ! "$build/fuzz_$target" -max_total_time="$seconds" -dict=fuzz/quorum.dict -max_len=4096 \
      -artifact_prefix="$build/crash-$target-" -print_final_stats=1 "$corpus" "fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1; then
    echo "fuzz: $target crashed; see $build/$target.log and $build/crash-$target-*"
    status=1
  fi
  grep -E "stat::number_of_executed_units" "$build/$target.log" | sed "s/^/fuzz: $target /" || true
done
exit $status
