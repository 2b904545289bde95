#!/usr/bin/env bash
# The demo selects COM9 at every start of the window: select_demo_port sets
# the saved port name in the demo's profile store, whatever the file held
# before, and keeps every other setting.
set -euo pipefail
source "$(dirname "$0")/../../scripts/demoprofile.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME BEFORE EXPECTED: the profile's text before and after.
check() {
  local profile="$work/$1/Quorvell.conf"
  if [ "$2" != "<none>" ]; then
    mkdir -p "$(dirname "$profile")"
    printf '%b' "$2" > "$profile"
  fi
  select_demo_port "$profile" COM9
  local got
  got=$(cat "$profile")
  if [ "$got" != "$(printf '%b' "$3")" ]; then
    echo "FAIL $1:"
    echo "  expected: $(printf '%b' "$3" | od -c | head -5)"
    echo "  got:      $(printf '%s' "$got" | od -c | head -5)"
    failures=$((failures + 1))
  fi
}

check "no file yet" "<none>" "[Config]\nCOMName=COM9"
# What a headless run leaves: the board's registration, removed again.
check "after a headless run" "" "[Config]\nCOMName=COM9"
check "a board still registered" "[PortOwners]\nCOM9=4242\n\n[Ports]\nCOM9=/dev/pts/3\n" \
  "[PortOwners]\nCOM9=4242\n\n[Ports]\nCOM9=/dev/pts/3\n[Config]\nCOMName=COM9"
check "the operator chose another port" "[Config]\nCOM=0\nCOMName=COM1\nChipType=4\n\n[Ports]\nCOM9=/dev/pts/3\n" \
  "[Config]\nCOMName=COM9\nCOM=0\nChipType=4\n\n[Ports]\nCOM9=/dev/pts/3"
check "no name saved yet" "[Config]\nChipType=4\n\n[Ports]\nCOM9=/dev/pts/3\n" \
  "[Config]\nCOMName=COM9\nChipType=4\n\n[Ports]\nCOM9=/dev/pts/3"

[ "$failures" -eq 0 ] && echo "all cases passed"
exit "$failures"
