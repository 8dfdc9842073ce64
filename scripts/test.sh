#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in the release
# build and once under AddressSanitizer + UndefinedBehaviorSanitizer; then
# each fuzz target for about 30 s (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs="$(nproc)"
bash scripts/setup.sh
ctest --test-dir build --output-on-failure -j "$jobs"

QUORUM_BUILD_DIR=build-asan bash scripts/setup.sh -DQUORUM_SANITIZE=ON -DQUORUM_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

bash scripts/fuzz.sh 30
