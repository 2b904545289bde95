#!/usr/bin/env bash
# Installs what Quorvell needs on a Debian machine (only what is missing),
# then configures and builds it in build/. Safe to run again at any time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build --parallel
