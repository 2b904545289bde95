#!/usr/bin/env bash
# Takes the README's screenshots of the window: a download in progress
# against the simulated board at its real line speed, with the option panel
# closed (narrow) and open (wide). Runs on a virtual X server, so it needs
# no display; installs xvfb, imagemagick and xdotool when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

tools=(xvfb imagemagick xdotool x11-utils)
missing=()
for p in "${tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2> /dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

out=docs/screenshots
# A plain, predictable place, since the chosen file's path shows in the window.
work=/tmp/quorvell-demo
rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$out"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp > /dev/null 2>&1 &
pids+=($!)
export DISPLAY=$display
export XDG_CONFIG_HOME="$work/config" TMPDIR="$work"
sleep 1

profile="$XDG_CONFIG_HOME/Local AppWizard-Generated Applications/Quorvell.conf"
mkdir -p "$(dirname "$profile")"
printf '[Config]\nCOMName=COM9\n' > "$profile"
# 384 KiB that do not compress: the transfer takes half a minute at 115200 baud.
head -c 393216 /dev/urandom > "$work/firmware.bin"

build/sim/quorvell-sim --flash "$work/flash.bin" --com 9 > "$work/board.out" 2> "$work/board.err" &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$work/board.out" ] && break; sleep 0.1; done

build/shell/quorvell > "$work/quorvell.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 1 50); do
  for w in $(xdotool search --name '^Quorvell$' 2> /dev/null); do
    xwininfo -id "$w" | grep -q IsViewable && window=$w
  done
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "The window did not appear." >&2; cat "$work/quorvell.log" >&2; exit 1; }

# Window-relative centres of the controls, in the template's font.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.5; }
browse=(446 112)
toggle=(446 29)
action=(247 202)

# Choose the image in the file dialog: type its path and confirm.
click "${browse[@]}"
xdotool type --delay 5 "$work/firmware.bin"
xdotool key Return
sleep 1
click "${action[@]}"
# In the middle of the image's transfer.
sleep 10
import -window "$window" "$out/window-narrow.png"
click "${toggle[@]}"
import -window "$window" "$out/window-wide.png"
echo "Wrote $out/window-narrow.png and $out/window-wide.png"
