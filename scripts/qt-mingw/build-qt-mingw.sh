#!/usr/bin/env bash
# Builds the Qt prefix that the Windows build needs, on Debian with the
# mingw-w64 cross-compilers: Qt 6.4.2 from Debian's qt6-base source (Core,
# Gui, Widgets, Test; the windows, offscreen and minimal platform plugins,
# the Windows style) and libdeflate 1.14 from Debian's source, for Windows
# x86-64. About an hour or two on two cores.
#
#   scripts/qt-mingw/build-qt-mingw.sh PREFIX [WORKDIR]
#
# PREFIX receives the result (it can be moved anywhere later: the toolchain
# and pkg-config files find the prefix from their own place). WORKDIR holds
# the sources and build trees (default: PREFIX.work, removed on success).
# Needs root for apt-get (or sudo), and network access to Debian's mirrors.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "${1:?usage: build-qt-mingw.sh PREFIX [WORKDIR]}")
work=$(realpath -m "${2:-$prefix.work}")

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
apt_install() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "$@"
}
apt_install g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev qt6-base-dev qt6-base-dev-tools \
  cmake ninja-build perl python3 dpkg-dev

# apt-get source needs source entries; add Debian's own when there are none.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package: qt6-base'; then
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  echo "deb-src http://deb.debian.org/debian $codename main" |
    "${sudo_cmd[@]}" tee /etc/apt/sources.list.d/quorvell-qt-sources.list >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi

mkdir -p "$work" "$prefix"
cd "$work"
[ -d qt6-base-6.4.2+dfsg ] || apt-get source -qq qt6-base=6.4.2+dfsg-10 || apt-get source -qq qt6-base
[ -d libdeflate-1.14 ] || apt-get source -qq libdeflate
qtbase=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
libdeflate=$(find . -maxdepth 1 -type d -name 'libdeflate-*' | head -1)

cp "$here/mingw64-toolchain.cmake" "$prefix/"
toolchain="$prefix/mingw64-toolchain.cmake"
# Debian's +dfsg tarball drops src/3rdparty/wintab, which the windows
# platform plugin includes (the two headers are freely redistributable).
mkdir -p "$qtbase/src/3rdparty/wintab"
cp "$here/wintab.h" "$here/pktdef.h" "$qtbase/src/3rdparty/wintab/"
# Qt 6.4 builds the DirectWrite font database only with Direct2D; guard its
# use likewise.
patch -d "$qtbase" -p1 -N -s < "$here/qwindowsintegration-directwrite.patch" || true

cmake -S "$qtbase" -B build-qtbase -G Ninja \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DINPUT_opengl=no \
  -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_vulkan=OFF \
  -DFEATURE_direct2d=OFF -DFEATURE_zstd=OFF -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_jpeg=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_freetype=ON -DFEATURE_harfbuzz=ON -DFEATURE_gui=ON -DFEATURE_widgets=ON -DFEATURE_testlib=ON
ninja -C build-qtbase -j"$(nproc)"
ninja -C build-qtbase install

# libdeflate 1.14 has no CMake build of its own; this one exports the target
# names of later releases.
mkdir -p libdeflate-cmake
cp "$here/libdeflate-CMakeLists.txt" libdeflate-cmake/CMakeLists.txt
cmake -S libdeflate-cmake -B build-libdeflate -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DLIBDEFLATE_SRC_DIR="$work/$libdeflate"
ninja -C build-libdeflate
ninja -C build-libdeflate install

# Relocatable: the toolchain and pkg-config files find the prefix from their
# own place.
sed -i "s#set(__qt_initially_configured_toolchain_file \".*\")#set(__qt_initially_configured_toolchain_file \"\${CMAKE_CURRENT_LIST_DIR}/../../../mingw64-toolchain.cmake\")#" \
  "$prefix/lib/cmake/Qt6/qt.toolchain.cmake"
sed -i "s#^prefix=$prefix\$#prefix=\${pcfiledir}/../..#" "$prefix"/lib/pkgconfig/*.pc
find "$prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
rm -rf "$prefix/doc"
cd /
rm -rf "$work"
echo "Qt for mingw is in $prefix"
