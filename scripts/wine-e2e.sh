#!/usr/bin/env bash
# End-to-end checks of the Windows build under Wine, across the line: the
# Linux quorvell-sim on a pseudo-terminal is COM9 of a throw-away Wine prefix
# (its dosdevices/com9 links to the board's device, and the system's device
# map lists it). The package is unzipped into a folder with non-ASCII letters
# in its name, as an operator would, and run from there without the build's
# DLLs: quorvell-cli.exe downloads, dumps and erases, compared byte for byte
# with the board's flash; a failed dump keeps the earlier file; a board
# fault, a vanished cable and a busy port end with their exit codes; the updater saves and restores a configuration
# in a copy of the program; the window runs a job; and jobs are recorded into
# an SQLite database and, through the outbox, into a PostgreSQL server of
# the Linux side on 127.0.0.1 (scripts/pg-test-server.sh), whose password
# the Windows side takes from its pgpass file.
# Needs build/ (scripts/setup.sh: the board) and build-windows/
# (scripts/build-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/winesupport.sh
build_winepath=$WINEPATH
unset WINEPATH # the package must run on its own

sim=$root/build/sim/quorvell-sim
zip=$(ls "$root"/build-windows/Quorvell-*-win64.zip)
package_name=$(basename "$zip" .zip)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvell-e2e.XXXXXX")
board_pid=
failures=0
pg_dir=
finish() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null
  [ -n "$pg_dir" ] && "$root/scripts/pg-test-server.sh" remove "$pg_dir" > /dev/null 2>&1
  rm -rf "$work"
  cleanup_wine
}
trap finish EXIT

folder_name="Prüfstand Ω"
folder="$WINEPREFIX/drive_c/$folder_name"
win_folder="C:\\$folder_name"
mkdir -p "$folder"
(cd "$folder" && cmake -E tar xf "$zip")
package="$folder/$package_name"
win_package="$win_folder\\$package_name"

pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The board, with the given options of quorvell-sim, as COM9.
start_board() {
  stop_board
  rm -f "$work/board.out"
  "$sim" --fast --flash "$work/flash.bin" --settle 100 --sign-interval 50 "$@" > "$work/board.out" \
    2> "$work/board.err" &
  board_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/board.out" ] && break
    sleep 0.1
  done
  ln -sfn "$(head -1 "$work/board.out")" "$WINEPREFIX/dosdevices/com9"
}
stop_board() {
  if [ -n "$board_pid" ]; then
    kill "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
    board_pid=
  fi
}

# quorvell-cli.exe of the package; its exit code in $status, its standard
# error in $work/cli.err. A run that has not ended after two minutes hangs:
# it is ended, with exit code 124.
cli() {
  status=0
  timeout --kill-after=5 120 "$wine" "$package/quorvell-cli.exe" "$@" > "$work/cli.out" 2> "$work/cli.err" ||
    status=$?
}

# Bytes of the board's flash.
flash_bytes() { tail -c +$(($1 + 1)) "$work/flash.bin" | head -c "$2"; }

expect_status() {
  local want=$1 what=$2
  if [ "$status" -eq "$want" ]; then
    pass "$what (exit code $status)"
  else
    fail "$what: exit code $status, expected $want"
    sed 's/^/    /' "$work/cli.err" | tail -5
  fi
}

"$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial9' /t REG_SZ /d COM9 /f > /dev/null 2>&1
logo_start=$((0x130000))
logo_size=$((0x8000))

start_board
cli --list-ports
if grep -q $'^COM9\t\\\\\\\\.\\\\COM9' "$work/cli.out"; then
  pass "the device map lists COM9"
else
  fail "--list-ports does not list COM9: $(cat "$work/cli.out")"
fi

head -c 20000 /dev/urandom > "$folder/Logo – ünïcode.bin"
cli --port COM9 --mode download --section Logo --file "$win_folder\\Logo – ünïcode.bin" --boot-wait 30
expect_status 0 "download"
if cmp -s <(flash_bytes $logo_start 20000) "$folder/Logo – ünïcode.bin"; then
  pass "the board's flash holds the image byte for byte"
else
  fail "the board's flash differs from the image"
fi

cli --port COM9 --mode dump --section Logo --file "$win_folder\\dump ü.bin" --boot-wait 30
expect_status 0 "dump"
if cmp -s <(flash_bytes $logo_start $logo_size) "$folder/dump ü.bin"; then
  pass "the dump is the section byte for byte"
else
  fail "the dump differs from the board's flash"
fi

cli --port COM9 --mode erase --section Logo --boot-wait 30
expect_status 0 "erase"
if cmp -s <(flash_bytes $logo_start $logo_size) <(head -c $logo_size /dev/zero | tr '\0' '\377'); then
  pass "the section is erased"
else
  fail "the section is not erased"
fi

start_board --fault error:M
cli --port COM9 --mode erase --section Logo --boot-wait 30
expect_status 1 "a board fault"
grep -q "flash initialization error" "$work/cli.err" && pass "the fault is named" ||
  fail "the fault is not named: $(cat "$work/cli.err")"

# The board closes its end halfway through the image. Windows reports an
# unplugged adapter on the next read or write; Wine reports a closed
# pseudo-terminal only to a write, so when the last bytes were already on
# their way the job ends at the silence limit instead, naming the cable.
start_board --fault vanish@transfer
cli --port COM9 --mode download --section Logo --file "$win_folder\\Logo – ünïcode.bin" --boot-wait 30 \
  --silence-limit 5
if { [ "$status" -eq 1 ] && grep -q "has gone" "$work/cli.err"; } ||
  { [ "$status" -eq 4 ] && grep -q "Cable is connected correctly" "$work/cli.err"; }; then
  pass "the cable pulled during the transfer is named (exit code $status)"
else
  fail "the cable pulled during the transfer: exit code $status; $(tail -3 "$work/cli.err")"
fi

# A board that never answers: the boot wait runs out. (A second program on
# the same port is not tried here: Wine, unlike Windows, lets two programs
# open one serial device; platformwin_test.cpp checks the busy port's text.)
start_board --fault silent
cli --port COM9 --mode erase --section Logo --boot-wait 3
expect_status 4 "a silent board ends in a time-out"
# A dump from it keeps the earlier dump whole and leaves no temporary file.
earlier=$(sha256sum < "$folder/dump ü.bin")
cli --port COM9 --mode dump --section Logo --file "$win_folder\\dump ü.bin" --boot-wait 3
expect_status 4 "a dump from a silent board ends in a time-out"
if [ "$(sha256sum < "$folder/dump ü.bin")" = "$earlier" ] && ! ls "$folder"/*.part > /dev/null 2>&1; then
  pass "the earlier dump is kept whole and no temporary file stays"
else
  fail "the earlier dump: $(ls -l "$folder")"
fi
cli --port COM57 --mode erase --section Logo --boot-wait 3
expect_status 3 "a port that does not exist"
grep -q "does not exist" "$work/cli.err" && pass "the missing port is named" ||
  fail "the missing port is not named: $(cat "$work/cli.err")"

# Records under Windows: a job into an SQLite database beside the package.
start_board
cli --port COM9 --mode erase --section Logo --boot-wait 30 --record "$win_folder\\Prüfstand.db"
expect_status 0 "a job recorded into SQLite"
units=$(sqlite3 "$folder/Prüfstand.db" "SELECT COUNT(*) FROM units WHERE mode = 'erase' AND exit_code = 0" 2>&1)
[ "$units" = 1 ] && pass "the SQLite database holds the job's row" || fail "the SQLite database: $units"
cli --report --record "$win_folder\\Prüfstand.db" --format csv
expect_status 0 "a report of the SQLite database"
sed -n 2p "$work/cli.out" | grep -q '^1,1,0,1.000000,' && pass "the report counts the board that passed" ||
  fail "the report: $(cat "$work/cli.out" "$work/cli.err")"

# A job into the Linux side's PostgreSQL server, with the password in the
# Windows user's pgpass file; the run forwards its outbox before it exits.
pg_dir=$(mktemp -d /tmp/quorvell-wine-pg.XXXXXX)
if pg_port=$("$root/scripts/pg-test-server.sh" start "$pg_dir"); then
  pg_password=$(cat "$pg_dir/password")
  PGPASSWORD=$pg_password psql -h 127.0.0.1 -p "$pg_port" -U quorvell -d postgres -qc "CREATE DATABASE wine_records"
  appdata=$("$wine" cmd /c 'echo %APPDATA%' 2> /dev/null | tr -d '\r')
  appdata_unix="$WINEPREFIX/drive_c/${appdata#C:\\}"
  appdata_unix=${appdata_unix//\\//}
  mkdir -p "$appdata_unix/postgresql"
  echo "127.0.0.1:$pg_port:wine_records:quorvell:$pg_password" > "$appdata_unix/postgresql/pgpass.conf"
  url="postgresql://quorvell@127.0.0.1:$pg_port/wine_records"
  cli --port COM9 --mode erase --section Logo --boot-wait 30 --record "$url" --json
  expect_status 0 "a job recorded for the PostgreSQL server"
  if grep -q '"recordsWaiting":0' "$work/cli.out"; then
    pass "nothing waits in the outbox"
  else
    fail "records wait in the outbox: $(tail -3 "$work/cli.err")"
  fi
  unit=$(grep -o '"unitId":"[0-9a-f-]*"' "$work/cli.out" | head -1 | cut -d'"' -f4)
  held=$(PGPASSWORD=$pg_password psql -h 127.0.0.1 -p "$pg_port" -U quorvell -d wine_records -tAc \
    "SELECT COUNT(*) FROM units WHERE unit_id = '$unit'" 2>&1)
  [ -n "$unit" ] && [ "$held" = 1 ] && pass "the server holds the job once" ||
    fail "the server holds the job $held times (unit $unit)"
  # A program that has loaded the server's client library once hung in the
  # system's clean-up at its end, one run in seven or so: more runs.
  for run in 2 3 4 5 6; do
    cli --port COM9 --mode erase --section Logo --boot-wait 30 --record "$url"
    [ "$status" -eq 0 ] || break
  done
  expect_status 0 "five more jobs for the server, each ending"
  cli --report --record "$url" --by port --format json
  expect_status 0 "a report of the server"
  tr -d ' \r\n' < "$work/cli.out" | grep -q '"total":{"boards":6,' && pass "the server's report counts the six boards" ||
    fail "the server's report: $(cat "$work/cli.out" "$work/cli.err")"
else
  fail "the PostgreSQL server did not start"
fi
stop_board

# The window runs a job on the board (which traces its frames, should the
# job go wrong).
start_board --verbose
window_status=0
WINEPATH=$build_winepath QUORVELL_TEST_BOARD_PORT=COM9 QUORVELL_TEST_BOARD_FLASH="Z:$work/flash.bin" \
  "$wine" "$root/build-windows/tests/widgets/window_wine_tests.exe" > "$work/window.out" 2>&1 || window_status=$?
if [ "$window_status" -eq 0 ] && grep -q '\[  PASSED  \] 1 test' "$work/window.out"; then
  pass "the window downloads an image through COM9"
else
  fail "the window's job: $(tail -15 "$work/window.out"); the board: $(tail -5 "$work/board.err")"
fi
stop_board


# The updater's hand-off, on a copy of the package in a folder with a
# non-ASCII name: the "tool" is quorvell-cli.exe, which reads the block of its
# own executable with --show-config.
handoff="$WINEPREFIX/drive_c/Übergabe Ω"
win_handoff="C:\\Übergabe Ω"
cp -r "$package" "$handoff"
cp "$package/quorvell-updater.exe" "$WINEPREFIX/drive_c/users/Public/_tmp_command.exe"
updater="C:\\users\\Public\\_tmp_command.exe"
original=$("$wine" "$handoff/quorvell-cli.exe" --show-config)
printf '[Main]\r\nVer=1.00\r\nInitTimeMS=300\r\nSegNumber=1\r\nSeg0=Übergabe\r\n[Übergabe]\r\nStartAddr=0x00000000\r\nSegSize   =0x00010000\r\n[Config]\r\nTitle=Handed off\r\n' \
  > "$handoff/_tmp_flash.txt"
# A running tool for the updater to wait for: a job that waits for a board
# that never answers. The updater starts the tool again when it is done; the
# board's end then ends that one too.
start_board --fault silent
"$wine" "$handoff/quorvell-cli.exe" --port COM9 --mode erase --section 0 --boot-wait 5 > /dev/null 2>&1 &
running=$!
sleep 2
updater_status=0
"$wine" "$updater" "$win_handoff\\quorvell-cli.exe" 2> "$work/updater.err" || updater_status=$?
wait "$running" || true
stop_board
"$wineserver" -w
grep -q "waiting for .* to exit" "$work/updater.err" && pass "the updater waited for the running program" ||
  fail "the updater did not wait: $(cat "$work/updater.err")"
saved=$("$wine" "$handoff/quorvell-cli.exe" --show-config)
if [ "$updater_status" -eq 0 ] && [ "$saved" = "$(cat "$handoff/_tmp_flash.txt")" ]; then
  pass "the updater saved the configuration into the program"
else
  fail "the save hand-off: exit code $updater_status; $(cat "$work/updater.err")"
fi
updater_status=0
"$wine" "$updater" "$win_handoff\\quorvell-cli.exe" restore 2> "$work/updater.err" || updater_status=$?
"$wineserver" -w
if [ "$updater_status" -eq 0 ] && [ "$("$wine" "$handoff/quorvell-cli.exe" --show-config)" = "$original" ]; then
  pass "the updater restored the built-in configuration"
else
  fail "the restore hand-off: exit code $updater_status; $(cat "$work/updater.err")"
fi
# A program file that may not be replaced keeps its configuration, whole.
before=$(sha256sum < "$handoff/quorvell-cli.exe")
"$wine" cmd /c attrib +r "$win_handoff\\quorvell-cli.exe" > /dev/null 2>&1
updater_status=0
"$wine" "$updater" "$win_handoff\\quorvell-cli.exe" 2> "$work/updater.err" || updater_status=$?
"$wineserver" -w
"$wine" cmd /c attrib -r "$win_handoff\\quorvell-cli.exe" > /dev/null 2>&1
if [ "$updater_status" -eq 1 ] && [ "$(sha256sum < "$handoff/quorvell-cli.exe")" = "$before" ] &&
  ls "$WINEPREFIX/drive_c/users/Public/_updater_failure.txt" > /dev/null 2>&1; then
  pass "a read-only program is left untouched and the failure reported"
else
  fail "the read-only program: exit code $updater_status; $(cat "$work/updater.err")"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures end-to-end checks under Wine failed"
  exit 1
fi
echo "All end-to-end checks under Wine passed"
