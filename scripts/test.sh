#!/bin/sh
# Installs what is missing, builds, and runs every test once; fails when one
# fails. No test is run again: the one retry is the X server's start, inside
# tests/xvfb.sh, which names it. Then builds a second tree with clang's
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan; clang's set of
# checks, pointer overflow among them) and runs its unit, GUI and end-to-end
# tests, and gives each fuzz target a short run over its seeds
# (PIXQUILL_FUZZ_SECONDS, default 60; 0 skips the fuzzing).
# Its last lines, pass or fail, list the vector levels the kernel tests ran,
# every test or part of one that was skipped and why, and every retry.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
summary() {
  echo "== summary"
  scripts/test_summary.py build="$root/build/junit.xml" build-asan="$root/build-asan/junit.xml"
}
trap summary EXIT
rm -f build/junit.xml build-asan/junit.xml
scripts/deps.sh
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)" --output-junit "$root/build/junit.xml")

echo "== sanitizer build"
scripts/build.sh build-asan -DPIXQUILL_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
LSAN_OPTIONS=suppressions=$root/tests/sanitize/lsan.supp:print_suppressions=0
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
(cd build-asan && ctest --output-on-failure -j "$(nproc)" -L 'unit|gui|e2e' --output-junit "$root/build-asan/junit.xml")

seconds=${PIXQUILL_FUZZ_SECONDS:-60}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzzing, $seconds s per target"
  scripts/fuzz.sh "$seconds"
fi
