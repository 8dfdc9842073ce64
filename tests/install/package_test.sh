#!/usr/bin/env bash
# package_test.sh BUILD: builds the Debian package and checks what it holds
# and what it depends on.
set -euo pipefail
build=$1
work=$(mktemp -d /tmp/quorum-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

if ! (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1); then
  echo "cpack failed:"; cat "$work/cpack.log"; exit 1
fi
deb=$(ls "$work"/*.deb | head -1)
info=$(dpkg-deb --info "$deb")
contents=$(dpkg-deb --contents "$deb")
check() { printf '%s\n' "$2" | grep -q "$1" || { echo "missing in package: $1"; printf '%s\n' "$2"; exit 1; }; }
check 'Package: quorum' "$info"
check 'Depends:.*libopencv-dev' "$info"
check 'Depends:.*libopencv-core' "$info"
check './usr/lib/.*libquorum\.so' "$contents"
check './usr/include/quorum/tracker\.h' "$contents"
check './usr/lib/.*cmake/Quorum/QuorumConfig\.cmake' "$contents"
check './usr/lib/.*cmake/Quorum/QuorumTargets\.cmake' "$contents"
check './usr/lib/.*pkgconfig/quorum\.pc' "$contents"
check './usr/bin/quorum-trax' "$contents"
echo "package test: ok"
