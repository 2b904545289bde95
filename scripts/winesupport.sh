# Sourced by the scripts that run the Windows build under Wine: a throw-away
# Wine prefix (WINEPREFIX, removed at exit), the Wine loader ($wine), and
# the DLLs of the build's Qt and compiler on Wine's search path (WINEPATH).
# Needs build-windows/ from scripts/build-windows.sh.

wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine)
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver)

WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/quorvell-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all
cleanup_wine() {
  "$wineserver" -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup_wine EXIT
"$wine" wineboot -u > /dev/null 2>&1
"$wineserver" -w
# The dialog font "MS Shell Dlg" stands for Tahoma in Wine, as in Windows;
# without it Wine maps the dialogs to whatever font it finds first. Debian's
# fonts-wine has the font, but a new prefix does not look there.
if [ -f /usr/share/wine/fonts/tahoma.ttf ]; then
  cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
fi

# The Qt prefix that the build was configured with, and the compiler's and
# zlib's DLLs.
qt_bin=$(sed -n 's/^Qt6_DIR:PATH=\(.*\)\/lib\/cmake\/Qt6$/\1\/bin/p' build-windows/CMakeCache.txt)
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="$qt_bin;$gcc_dir;/usr/x86_64-w64-mingw32/lib"
