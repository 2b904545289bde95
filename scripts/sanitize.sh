#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (the updater stays plain: instrumented, it no longer fits its
# 131072-byte image) and runs the whole suite under them, child processes
# (quorvell-cli, quorvell-sim) included. Any report fails the run: an
# AddressSanitizer or LeakSanitizer report goes to a file, and any file there
# fails the run even when it came from a child whose exit status no test
# looks at; an UndefinedBehaviorSanitizer report (which GCC's runtime beside
# AddressSanitizer writes to stderr only) aborts the process that met it, and
# every test checks how its processes end. Arguments go to ctest (e.g.
# -R Frame).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh

build=build-asan
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVELL_SANITIZE=address,undefined -DQUORVELL_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" --parallel 2

reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="log_path=$reports/asan:abort_on_error=1:detect_leaks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:abort_on_error=1"
status=0
ctest --test-dir "$build" --output-on-failure --parallel 2 "$@" || status=$?

if [ -n "$(ls -A "$reports")" ]; then
  echo "Sanitizer reports:" >&2
  for report in "$reports"/*; do
    echo "=== $report" >&2
    cat "$report" >&2
  done
  status=1
fi
exit $status
