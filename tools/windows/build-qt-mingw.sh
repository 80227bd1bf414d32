#!/usr/bin/env bash
# Builds Qt 6.4.2 base (Core, Gui, Widgets, Test, the windows platform plugin and the Vista style) for
# 64-bit Windows with Debian 12's MinGW-w64 cross compiler, from Debian's own qt6-base source package,
# against the host Qt 6.4.2 that qt6-base-dev installs. About 45 minutes on 2 cores.
#   usage: build-qt-mingw.sh PREFIX [WORKDIR]
# The project keeps the result in its cache folder (see ./dev windows).
set -euo pipefail
prefix=$(realpath -m "$1"); work=$(realpath -m "${2:-$PWD/qt-mingw-work}")
mkdir -p "$work" && cd "$work"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  g++-mingw-w64-x86-64-posix mingw-w64-tools qt6-base-dev qt6-base-dev-tools cmake ninja-build dpkg-dev xz-utils >/dev/null
# A private apt configuration with a deb-src line; /etc/apt stays as it is.
mkdir -p apt/etc apt/lists/partial apt/cache/archives/partial
cat > apt/etc/src.sources <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
aptsrc=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/apt/etc"
        -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
[ -d qtbase-everywhere-src-6.4.2 ] || {
  apt-get "${aptsrc[@]}" update -q >/dev/null
  apt-get "${aptsrc[@]}" source --download-only qt6-base=6.4.2+dfsg-10 >/dev/null
  tar xf qt6-base_6.4.2+dfsg.orig.tar.xz
}
cat > mingw.cmake <<TC
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
# Debian's source drops 3rdparty/wintab, which tablet support needs: it stays off.
cmake -S qtbase-everywhere-src-6.4.2 -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF \
  -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
  -DFEATURE_opengl=OFF -DFEATURE_tabletevent=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF >configure.log
cmake --build build --parallel
cmake --install build >install.log
find "$prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
echo "Qt for MinGW-w64 installed at $prefix"
