#!/usr/bin/env bash
# Runs the Windows build's test suites under Wine (offscreen), then the
# end-to-end checks against the simulated board across the line
# (scripts/wine-e2e.sh). Builds both builds first. Further arguments go to
# ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh wine64 fonts-wine xvfb xauth sqlite3
scripts/setup.sh
scripts/build-windows.sh
. scripts/winesupport.sh
# One suite at a time: every suite is one process in the same Wine prefix.
ctest --test-dir build-windows --output-on-failure "$@"
scripts/wine-e2e.sh
