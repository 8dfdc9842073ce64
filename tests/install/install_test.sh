#!/usr/bin/env bash
# install_test.sh BUILD SOURCE SEQUENCE: installs BUILD into a temporary
# prefix and uses it from outside the project, as an application would.
set -euo pipefail
build=$1 source=$2 sequence=$3
work=$(mktemp -d /tmp/quorum-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/quorum/tracker.h include/quorum/export.h bin/quorum-trax bin/quorum-run; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
lib=$(find "$prefix" -name 'libquorum.so' | head -1)
[ -n "$lib" ] || { echo "not installed: libquorum.so"; exit 1; }
# The installed headers stand alone: nothing from src/.
if grep -rn '#include "src/' "$prefix/include"; then echo "installed header includes src/"; exit 1; fi
"$prefix/bin/quorum-trax" --version | grep -q "^quorum-trax "

# The example, configured and built against the prefix only.
cmake -S "$source/examples/cpp" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/example" >/dev/null
out=$("$work/example/quorum-example" "$sequence" --frames 6)
lines=$(printf '%s\n' "$out" | grep -c '^[0-9]\+ 1 ' || true)
[ "$lines" = 5 ] || { echo "example printed:"; printf '%s\n' "$out"; exit 1; }

# A one-file program through pkg-config.
cat > "$work/one.cpp" <<'CPP'
#include <quorum/tracker.h>
#include <iostream>
int main()
{
    quorum::Tracker tracker;
    try {
        tracker.update(cv::Mat(10, 10, CV_8UC3));
    } catch (const quorum::Error& e) {
        std::cout << (e.code() == quorum::Error::Code::NotInitialized) << " " << quorum::version() << "\n";
    }
}
CPP
export PKG_CONFIG_PATH="$(dirname "$lib")/pkgconfig"
g++ -std=c++17 "$work/one.cpp" -o "$work/one" $(pkg-config --cflags --libs quorum) -Wl,-rpath,"$(dirname "$lib")"
[ "$("$work/one")" = "1 $(pkg-config --modversion quorum)" ] || { echo "pkg-config program: $("$work/one")"; exit 1; }
echo "install test: ok"
