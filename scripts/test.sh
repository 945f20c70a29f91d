#!/bin/sh
# scripts/test.sh: installs what is missing, builds the tree `build` and runs
# every test in it once (unit, GUI, end to end, conformance, memory, install,
# the quick valgrind runs: every test without the label deep); fails when
# one fails.
#
# scripts/test.sh --deep: all of that, every test of `build` (the deep ones
# too: the slow valgrind runs, the install from a fresh copy of the sources),
# then a second tree with clang's AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan; clang's set of checks, pointer
# overflow among them) and its unit, GUI and end-to-end tests, then every
# fuzz target side by side, one per processor, for PIXQUILL_FUZZ_SECONDS each
# (default 60; 0 skips the fuzzing) over its corpus and seeds (scripts/fuzz.sh
# builds build-fuzz). CI runs this form (.ci/run).
#
# No test is run again: the one retry is the X server's start, inside
# tests/xvfb.sh, and the editor's first connection to it, each named on a
# line "retry: ...". The last lines, pass or fail, are one summary
# (scripts/test_summary.py): the vector levels the kernel tests ran, every
# test or part of one that was skipped and why, every retry, every failure,
# and the counts of passed, failed, skipped and retried tests of each tree.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
deep=0
case "${1:-}" in
  "") ;;
  --deep) deep=1 ;;
  *) echo "usage: scripts/test.sh [--deep]" >&2; exit 2 ;;
esac
# ctest runs twice as many tests as there are processors: many of them wait
# for a window, a dialog or a slowed write most of their time
jobs=$(( $(nproc) * 2 ))
start=$(date +%s)
status=0
trees="build=$root/build/junit.xml"
summary_args=""
summary() {
  echo "== summary"
  # shellcheck disable=SC2086
  scripts/test_summary.py $summary_args $trees || status=1
  echo "== $(( $(date +%s) - start )) s in all"
}
finish() {
  [ "$?" -eq 0 ] || status=1
  summary
  exit "$status"
}
rm -f build/junit.xml build-asan/junit.xml build-fuzz/results.txt build/deep-only.txt
trap finish EXIT
scripts/deps.sh
if scripts/build.sh build; then
  if [ "$deep" = 1 ]; then
    (cd build && ctest --output-on-failure -j "$jobs" --output-junit "$root/build/junit.xml") || status=1
  else
    (cd build && ctest --output-on-failure -j "$jobs" -LE deep --output-junit "$root/build/junit.xml") || status=1
    (cd build && ctest -N -L deep | sed -n 's/^ *Test *#[0-9]*: //p' >"$root/build/deep-only.txt") || true
    summary_args="--deep-only $root/build/deep-only.txt"
  fi
else
  status=1
fi
echo "== $(( $(date +%s) - start )) s so far"
[ "$deep" = 1 ] || exit "$status"

echo "== sanitizer build"
trees="$trees build-asan=$root/build-asan/junit.xml"
# the sanitizers' settings, for the tests and the fuzz targets
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
LSAN_OPTIONS=suppressions=$root/tests/sanitize/lsan.supp:print_suppressions=0
export ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
if scripts/build.sh build-asan -DPIXQUILL_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++; then
  (cd build-asan && ctest --output-on-failure -j "$jobs" -L 'unit|gui|e2e' \
    --output-junit "$root/build-asan/junit.xml") || status=1
else
  status=1
fi
echo "== $(( $(date +%s) - start )) s so far"

seconds=${PIXQUILL_FUZZ_SECONDS:-60}
if [ "$seconds" -gt 0 ]; then
  echo "== fuzzing, $seconds s per target, side by side"
  summary_args="--fuzz $root/build-fuzz/results.txt"
  PIXQUILL_FUZZ_PARALLEL=1 scripts/fuzz.sh "$seconds" || status=1
fi
