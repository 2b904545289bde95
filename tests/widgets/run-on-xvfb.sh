#!/usr/bin/env bash
# Runs a window suite on a virtual X desktop of its own: Xvfb on a free
# display, the suite with Qt's X platform on it. Where no X desktop can
# start (Xvfb is not installed, or fails), the suite runs all the same and
# skips, saying why (QUORVELL_NO_X_DESKTOP).
set -uo pipefail
suite=${1:?usage: run-on-xvfb.sh SUITE [ARGUMENTS...]}
shift
if ! command -v Xvfb > /dev/null; then
  export QUORVELL_NO_X_DESKTOP="Xvfb (Debian's xvfb) is not installed, so no X desktop can start"
  exec "$suite" "$@"
fi
work=$(mktemp -d)
# Xvfb picks a free display itself and writes its number once it is ready.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$work/display" > "$work/xvfb.log" 2>&1 &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2> /dev/null || break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  export QUORVELL_NO_X_DESKTOP="Xvfb did not start: $(tail -3 "$work/xvfb.log" | tr '\n' ' ')"
  kill "$xvfb" 2> /dev/null
  rm -rf "$work"
  exec "$suite" "$@"
fi
# Under the sanitizers, what the X platform's system libraries keep is not
# Quorvell's leak.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/xdesktop-lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
DISPLAY=:$(cat "$work/display") QT_QPA_PLATFORM=xcb "$suite" "$@"
status=$?
kill "$xvfb" 2> /dev/null
wait "$xvfb" 2> /dev/null
rm -rf "$work"
exit $status
