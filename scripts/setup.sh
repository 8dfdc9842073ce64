#!/usr/bin/env bash
# Makes a fresh Debian 12 machine ready and builds Quorum into build/.
# Installs only the Debian packages that are missing; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libopencv-dev libopencv-contrib-dev
          libgtest-dev libgmock-dev libbenchmark-dev parallel
          clang libclang-rt-dev  # clang and its libFuzzer runtime, for fuzz/
          pybind11-dev python3-dev python3-numpy python3-opencv xvfb dpkg-dev)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# QUORUM_BUILD_DIR picks the build folder (default build/); QUORUM_TARGETS,
# when set, builds only those targets.
build_dir="${QUORUM_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
targets=()
[ -n "${QUORUM_TARGETS:-}" ] && targets=(--target ${QUORUM_TARGETS})
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
