#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with Debian's clang (address and
# undefined sanitizers on) in build-fuzz/ and runs each for FUZZ_SECONDS
# seconds (default 45) from its committed seed corpus. New inputs it finds go
# to build-fuzz/corpus/; an input that crashes a target is kept in
# build-fuzz/artifacts/ and fails the run. Such an input belongs in
# fuzz/corpus/<target>/, where the ordinary suite replays it, and in a unit
# test of the code that failed. Arguments name the targets to run (default:
# all of them).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh clang libclang-rt-dev

build=build-fuzz
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(configblock inifile frameassembler)
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVELL_FUZZ=ON \
  -DQUORVELL_BUILD_TESTS=OFF -DQUORVELL_BUILD_BENCHMARKS=OFF > /dev/null
cmake --build "$build" --parallel 2 --target "${targets[@]/%/_fuzzer}"

seconds=${FUZZ_SECONDS:-45}
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  echo "Fuzzing $target for $seconds s"
  if ! "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$artifacts" "$work" "fuzz/corpus/$target" > "$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log" >&2
    echo "The $target target failed; the input is in $artifacts." >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$build/$target.log" || true
done
echo "Fuzzing found nothing: ${targets[*]} ran for $seconds s each."
