#!/usr/bin/env bash
# Builds the suites that run the engine's thread (engine_tests,
# engine_line_tests, the job session's) with ThreadSanitizer in build-tsan/
# and runs them. Debian's Qt is not built with the sanitizer, so the
# hand-over of our posted events is annotated in our code
# (base/threadhandover.h) and what remains inside Qt is suppressed in
# tests/tsan-qt.supp, each entry with its reason. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh

build=build-tsan
suites=(engine_tests engine_line_tests engine_unit_tests job_tests)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVELL_SANITIZE=thread -DQUORVELL_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" --parallel 2 --target "${suites[@]}"

reports="$PWD/$build/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="suppressions=$PWD/tests/tsan-qt.supp:log_path=$reports/tsan:second_deadlock_stack=1"
status=0
for suite in "${suites[@]}"; do
  binary=$(find "$build/tests" -type f -name "$suite" -perm -u+x | head -n 1)
  "$binary" --gtest_brief=1 || status=1
done
if [ -n "$(ls -A "$reports")" ]; then
  echo "ThreadSanitizer reports:" >&2
  cat "$reports"/* >&2
  status=1
fi
exit $status
