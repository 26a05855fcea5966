#!/usr/bin/env bash
# Set up, build and run every test, in two passes:
#  1. build/: the optimised build (RelWithDebInfo, GCC) with the benchmarks; every test.
#  2. build-sanitize/: every test again under AddressSanitizer (with LeakSanitizer) and
#     UndefinedBehaviorSanitizer, built with clang: libraries and programs at -O1, test code
#     at -O0, line tables only; with it the libFuzzer targets, each run as a test for a short
#     fixed time over its kept inputs (fuzz/run_target.sh). Any finding fails the run, also one
#     in a torvik-cli that a test started and expected to fail, or an input a fuzz target kept
#     in build-sanitize/fuzz/findings.
# TORVIK_SANITIZE=0 skips the second pass (a quicker run by hand; CI runs both).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
export QT_QPA_PLATFORM=offscreen
export TORVIK_TIME_SCALE=${TORVIK_TIME_SCALE:-0.01}
jobs=$(nproc)
start=$SECONDS
step() { echo "== $1 ($((SECONDS - start)) s)"; }

step "build"
# Test code at -O0 with line tables: it only drives the libraries, which keep -O2 -g. (At -O1
# GCC 12 warns falsely of -Warray-bounds in string concatenations.)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVIK_BUILD_BENCH=ON \
  -DTORVIK_TEST_COMPILE_OPTIONS="-O0;-g1" >/dev/null
cmake --build build -j "$jobs"
step "tests"
# A failure here still lets the sanitizer pass run, so one run shows every failure.
status=0
ctest --test-dir build -j "$jobs" --output-on-failure --timeout 900 || status=$?

if [ "${TORVIK_SANITIZE:-1}" != 0 ]; then
  step "sanitizer build"
  cmake -S . -B build-sanitize -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVIK_SANITIZE=ON -DTORVIK_BUILD_BENCH=OFF -DTORVIK_FUZZ_TARGETS=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
    -DTORVIK_TEST_COMPILE_OPTIONS=-O0 >/dev/null
  cmake --build build-sanitize -j "$jobs"
  step "tests under the sanitizers"
  # Every report goes to a file of its own, so that none is lost in the output of a test that
  # expected its torvik-cli to fail.
  reports=$PWD/build-sanitize/sanitizer-reports
  rm -rf "$reports"
  mkdir -p "$reports"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:log_path=$reports/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan" \
    ctest --test-dir build-sanitize -j "$jobs" --output-on-failure --timeout 900 || status=$?
  if compgen -G "$reports/*" >/dev/null; then
    for report in "$reports"/*; do
      echo "--- $report"
      cat "$report"
    done
    echo "sanitizer findings: the reports above" >&2
    exit 1
  fi
fi
step "done"
exit "$status"
