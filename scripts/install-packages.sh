#!/usr/bin/env bash
# Installs the Debian packages Quorvell needs to build and test (only what is
# missing), plus any further packages named as arguments (clang for
# scripts/fuzz.sh). Safe to run again at any time. Qt's SQL drivers keep the
# records (SQLite, PostgreSQL); the PostgreSQL server is the line's server
# that the record tests start for themselves (scripts/pg-test-server.sh);
# chromium renders the line's report page in a test, headless; Xvfb and
# xdotool are the X desktop and the barcode scanner of the window test that
# types through XTEST.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-serialport-dev libgl-dev libqt6sql6-sqlite libqt6sql6-psql postgresql
  zlib1g-dev libdeflate-dev libgtest-dev libgmock-dev libbenchmark-dev chromium xvfb xdotool
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
