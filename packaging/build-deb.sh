#!/usr/bin/env bash
# Builds morvenal_<version>_amd64.deb in the given folder, as Debian builds
# a package: build type None, Debian's own flags with hardening, then CPack.
# Prints the package's path last.
#   packaging/build-deb.sh BUILD_FOLDER
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$1
"$src/packaging/with-debian-flags" \
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/morvenal_*_amd64.deb
