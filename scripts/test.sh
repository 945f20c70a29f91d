#!/bin/sh
# Installs what is missing, builds, and runs every test; fails when one fails
# twice in a row (the X tests share a busy machine with everything else).
# Then builds a second tree with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan; clang's set of checks, pointer
# overflow among them) and runs its unit, GUI and end-to-end tests, and gives
# each fuzz target a short run over its seeds (PIXQUILL_FUZZ_SECONDS, default
# 60; 0 skips the fuzzing).
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
scripts/deps.sh
scripts/build.sh build
(cd build && ctest --output-on-failure --repeat until-pass:2 -j "$(nproc)")

echo "== sanitizer build"
scripts/build.sh build-asan -DPIXQUILL_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
LSAN_OPTIONS=suppressions=$root/tests/sanitize/lsan.supp:print_suppressions=0
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
(cd build-asan && ctest --output-on-failure --repeat until-pass:2 -j "$(nproc)" -L 'unit|gui|e2e')

seconds=${PIXQUILL_FUZZ_SECONDS:-60}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzzing, $seconds s per target"
  scripts/fuzz.sh "$seconds"
fi
