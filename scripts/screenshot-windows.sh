#!/usr/bin/env bash
# Looks at the Windows build's window under Wine on a virtual X server: the
# packaged quorvell.exe with the simulated board as COM9, a download in
# progress at the board's real line speed, with the option panel closed and
# open. Writes build-windows/screenshots/window-narrow.png and
# window-wide.png. Needs build/ and build-windows/ (scripts/build-windows.sh);
# installs xvfb, imagemagick and xdotool when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-packages.sh wine64 fonts-wine xvfb xauth imagemagick xdotool x11-utils
. scripts/winesupport.sh
unset WINEPATH # the package runs on its own

out=$root/build-windows/screenshots
mkdir -p "$out"
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvell-shot.XXXXXX")
pids=()
finish() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
  cleanup_wine
}
trap finish EXIT

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
sleep 1

zip=$(ls build-windows/Quorvell-*-win64.zip)
(cd "$WINEPREFIX/drive_c" && cmake -E tar xf "$root/$zip")
package="$WINEPREFIX/drive_c/$(basename "$zip" .zip)"
# 384 KiB that do not compress: the transfer takes half a minute at 115200 baud.
head -c 393216 /dev/urandom > "$WINEPREFIX/drive_c/firmware.bin"

build/sim/quorvell-sim --flash "$work/flash.bin" > "$work/board.out" 2> "$work/board.err" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/board.out" ] && break; sleep 0.1; done
ln -sfn "$(head -1 "$work/board.out")" "$WINEPREFIX/dosdevices/com9"
"$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial9' /t REG_SZ /d COM9 /f > /dev/null 2>&1

"$wine" "$package/quorvell.exe" > "$work/quorvell.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 1 100); do
  for w in $(xdotool search --name '^Quorvell$' 2> /dev/null); do
    xwininfo -id "$w" | grep -q IsViewable && window=$w
  done
  [ -n "$window" ] && break
  sleep 0.2
done
[ -n "$window" ] || { echo "The window did not appear." >&2; cat "$work/quorvell.log" >&2; exit 1; }
sleep 2
import -window "$window" "$out/window-start.png"

click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 1; }
# The file dialog: its name field takes the path.
click "${BROWSE_X:-446}" "${BROWSE_Y:-112}"
sleep 2
import -window root "$out/file-dialog.png"
xdotool type --delay 20 'C:\firmware.bin'
xdotool key Return
sleep 2
click "${ACTION_X:-247}" "${ACTION_Y:-202}"
sleep 10
import -window "$window" "$out/window-narrow.png"
click "${TOGGLE_X:-446}" "${TOGGLE_Y:-29}"
sleep 1
import -window "$window" "$out/window-wide.png"
echo "Wrote $out/window-start.png, file-dialog.png, window-narrow.png and window-wide.png"
