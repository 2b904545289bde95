#!/usr/bin/env bash
# Takes the README's screenshots of the window: a download in progress
# against the simulated board at its real line speed, with the option panel
# closed (narrow) and open (wide); then the gang window of a production
# station, four ports pinned by the configuration's GangPorts, with Repeat.
# Runs on a virtual X server, so it needs no display; installs xvfb,
# imagemagick and xdotool when they are missing.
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
kill "${pids[-1]}" "${pids[-2]}" 2> /dev/null || true
sleep 1

# The gang window. A production engineer pins the gang in the executable's
# configuration block: the built-in text with "GangPorts", appended to a copy
# of the program as text | CRC-32 (little-endian) | the text's offset
# (little-endian); gzip's trailer carries the CRC-32 of what it compressed.
append_block() { # program text output
  local size
  size=$(stat -c %s "$1")
  cp "$1" "$3"
  cat "$2" >> "$3"
  gzip -c < "$2" | tail -c 8 | head -c 4 >> "$3"
  printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((size & 255)) $((size >> 8 & 255)) \
    $((size >> 16 & 255)) $((size >> 24 & 255)))" >> "$3"
}
build/cli/quorvell-cli --show-config | sed 's/^\[Config\]\r$/[Config]\r\nGangPorts=COM3,COM4,COM5,COM6\r/' \
  > "$work/gang.ini"
grep -q '^GangPorts=' "$work/gang.ini" || { echo "The configuration has no [Config] section." >&2; exit 1; }
append_block build/shell/quorvell "$work/gang.ini" "$work/quorvell"
chmod +x "$work/quorvell"

# COM3 runs its boards one after another, COM4 waits longer for its next
# board, COM5's boards refuse the image, and COM6 has no adapter.
head -c 65536 /dev/urandom > "$work/firmware.bin"
start_board() { # com extra-arguments...
  local com=$1
  shift
  build/sim/quorvell-sim --flash "$work/flash$com.bin" --com "$com" "$@" > "$work/board$com.out" \
    2> "$work/board$com.err" &
  pids+=($!)
}
start_board 3 --restart-after 1000
start_board 4 --restart-after 20000
start_board 5 --fault reject --restart-after 1000
for com in 3 4 5; do
  for _ in $(seq 1 50); do [ -s "$work/board$com.out" ] && break; sleep 0.1; done
done

"$work/quorvell" > "$work/gang.log" 2>&1 &
pids+=($!)
window=
for _ in $(seq 1 50); do
  for w in $(xdotool search --name '^Quorvell$' 2> /dev/null); do
    xwininfo -id "$w" | grep -q IsViewable && window=$w
  done
  [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "The gang window did not appear." >&2; cat "$work/gang.log" >&2; exit 1; }
click "${browse[@]}"
xdotool type --delay 5 "$work/firmware.bin"
xdotool key Return
sleep 1
# The option panel closed again (the first window left it open), Repeat,
# then Download.
click "${toggle[@]}"
click 357 190
click "${action[@]}"
# The first boards have ended; COM3's second board is on its way.
sleep 16
import -window "$window" "$out/window-gang.png"
echo "Wrote $out/window-narrow.png, $out/window-wide.png and $out/window-gang.png"
