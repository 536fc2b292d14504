#!/usr/bin/env bash
# Builds Corvane and runs the whole test suite twice: a normal build, then a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.  Fails when a
# test fails.  Then every fuzz target runs briefly under libFuzzer (a fixed
# number of runs each; fuzz/README.md for long runs).  TEST_JOBS sets ctest's
# parallelism (default: number of cores); FUZZ_RUNS the runs per target.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
JOBS="${TEST_JOBS:-$(nproc)}"
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600
}

echo "== normal build =="
run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_BENCH=OFF
echo "== sanitizer build (address, undefined) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_BENCH=OFF
echo "== fuzz targets, short libFuzzer runs =="
fuzz/run.sh -r "${FUZZ_RUNS:-1500}" -j "$JOBS" all
