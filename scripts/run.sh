#!/usr/bin/env bash
# Sets up and builds Quorvell, then starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
echo "Quorvell is built in build/. Its front ends join as they are written."
