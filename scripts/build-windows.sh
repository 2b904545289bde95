#!/usr/bin/env bash
# Builds Quorvell for Windows x86-64 on a Debian machine with the mingw-w64
# cross-compilers, in build-windows/, and packs the portable folder
# build-windows/Quorvell-<version>-win64.zip: the programs with the Qt and
# compiler runtime beside them. Installs the Debian packages it needs, as the
# other scripts do. Further arguments go to CMake's configure step.
#
# The Qt 6 prefix for mingw is taken from, in this order:
#  - QUORVELL_QT_MINGW: a folder holding the prefix, or a .tar.xz archive
#    that unpacks to qt6-mingw64/;
#  - qt6-mingw64.tar.xz in the folder "shared" beside this checkout, where
#    the CI machines keep it;
#  - a prefix built once by scripts/qt-mingw/build-qt-mingw.sh (an hour or
#    two) and kept in ~/.cache/quorvell/qt6-mingw64 for the next builds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build-windows

scripts/install-packages.sh g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev qt6-base-dev-tools \
  googletest xz-utils

# Unpacks an archive once into build-windows/qt/, keyed by its checksum.
unpack() {
  local archive=$1 sum target
  sum=$(sha256sum "$archive" | cut -c1-16)
  target=$root/$build/qt/$sum
  if [ ! -f "$target/.unpacked" ]; then
    rm -rf "$target" && mkdir -p "$target"
    tar -xJf "$archive" -C "$target"
    touch "$target/.unpacked"
  fi
  echo "$target/qt6-mingw64"
}

qt_prefix() {
  local beside cache
  beside="$(dirname "$root")/shared/qt6-mingw64.tar.xz"
  cache="${XDG_CACHE_HOME:-$HOME/.cache}/quorvell/qt6-mingw64"
  if [ -n "${QUORVELL_QT_MINGW:-}" ]; then
    if [ -d "$QUORVELL_QT_MINGW/qt6-mingw64" ]; then
      realpath "$QUORVELL_QT_MINGW/qt6-mingw64"
    elif [ -d "$QUORVELL_QT_MINGW" ]; then
      realpath "$QUORVELL_QT_MINGW"
    else
      unpack "$QUORVELL_QT_MINGW"
    fi
  elif [ -f "$beside" ]; then
    unpack "$beside"
  else
    if [ ! -f "$cache/lib/cmake/Qt6/qt.toolchain.cmake" ]; then
      echo "No Qt for mingw given (QUORVELL_QT_MINGW); building one into $cache (an hour or two)" >&2
      scripts/qt-mingw/build-qt-mingw.sh "$cache" >&2
    fi
    echo "$cache"
  fi
}

qt=$(qt_prefix)
[ -f "$qt/lib/cmake/Qt6/qt.toolchain.cmake" ] || { echo "No Qt for mingw in $qt" >&2; exit 1; }
echo "Qt for mingw: $qt"

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# Tests run through Wine (scripts/test-windows.sh); the benchmarks measure
# the Linux build only.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" -DQT_HOST_PATH=/usr \
  -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 -DQUORVELL_BUILD_BENCHMARKS=OFF \
  "${launcher[@]}" "$@" > /dev/null
cmake --build "$build" --parallel
cmake --build "$build" --target package-zip
ls "$build"/Quorvell-*-win64.zip
