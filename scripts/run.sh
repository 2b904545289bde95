#!/usr/bin/env bash
# Sets up and builds Quorvell, then shows it at work without hardware: a
# simulated board comes up on a pseudo-terminal, registered as COM9.
#
# With a display, the operator's window opens with COM9 selected: choose
# the "Logo" section, pick build/demo/image.bin with "...", and press
# Download; then switch the mode to Dump to read the section back.
# Without a display (or with --headless), quorvell-cli downloads the image
# into the "Logo" section at the board's real line speed, dumps the section
# back and compares it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/demoprofile.sh
scripts/setup.sh

demo=build/demo
mkdir -p "$demo"
rm -f "$demo/board.out" "$demo/dump.bin"
# A 32 KiB image (the size of the section): readable text, so it compresses
# as real firmware does.
for i in $(seq 1 1024); do printf 'Quorvell demo image, line %05d\n' "$i"; done > "$demo/image.bin"

# The demo keeps its settings (the saved port, the board's registration) in
# a profile store of its own, so an operator's real settings stay untouched.
export XDG_CONFIG_HOME="$PWD/$demo/config"

board_pid=
trap '[ -n "$board_pid" ] && kill "$board_pid" 2> /dev/null || true' EXIT

# board [--once]: starts the simulated board as COM9 and waits for its device.
board() {
  build/sim/quorvell-sim --flash "$demo/flash.bin" --com 9 "$@" > "$demo/board.out" 2> "$demo/board.err" &
  board_pid=$!
  for _ in $(seq 1 50); do
    [ -s "$demo/board.out" ] && break
    sleep 0.1
  done
  device=$(head -n 1 "$demo/board.out")
  if [ -z "$device" ]; then
    echo "The simulated board did not start:" >&2
    cat "$demo/board.err" >&2
    exit 1
  fi
  echo "Simulated board (TQ207V, 27 MHz) on $device, registered as COM9"
}

finish_board() {
  if ! wait "$board_pid"; then
    echo "The board saw the host deviate from the protocol:"
    cat "$demo/board.err"
    exit 1
  fi
}

if [ "${1:-}" != "--headless" ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The window selects its last port by name: COM9, the board, at every
  # start, whatever an earlier run (headless ones register the board in the
  # same file) or the operator left there.
  select_demo_port "$XDG_CONFIG_HOME/Local AppWizard-Generated Applications/Quorvell.conf" COM9
  board
  echo "In the window: choose the Logo section, pick $demo/image.bin with '...', press Download."
  build/shell/quorvell
  exit 0
fi

board --once
build/cli/quorvell-cli --port "$device" --mode download --section Logo --file "$demo/image.bin"
finish_board

board --once
build/cli/quorvell-cli --port "$device" --mode dump --section Logo --file "$demo/dump.bin"
finish_board

if cmp -s "$demo/image.bin" "$demo/dump.bin"; then
  echo "The board's Logo section holds the image: downloaded and read back byte for byte."
else
  echo "The dump differs from the image." >&2
  exit 1
fi
