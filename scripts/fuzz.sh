#!/bin/sh
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz), and runs each for the given number
# of seconds (default 60) over its corpus: what earlier runs found (kept in
# build-fuzz/corpus/TARGET, not committed) plus the committed seeds in
# fuzz/seeds, the crash reproducers among them. Fails when a target finds a
# crash, a leak, a timeout or an out-of-memory; the input is then in
# build-fuzz/artifacts, to be fixed and kept as fuzz/seeds/regress-*.tga (or
# regress-*.png in fuzz/seeds/png).
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
# Long runs: PIXQUILL_FUZZ_JOBS=N runs N workers per target (libFuzzer's
# -fork); PIXQUILL_FUZZ_PARALLEL=1 runs the targets at the same time.
# Each run's figures go to build-fuzz/logs/TARGET.log and a summary line
# (executions, coverage, corpus size) to standard output.
# scripts/fuzz.sh coverage [TARGET...] runs each target once over its corpus
# in a build with source-based coverage (build-fuzz-cov) and prints the lines
# and branches of the codec that the corpus reaches.
set -eu
cd "$(dirname "$0")/.."
if [ "${1:-}" = coverage ]; then
  shift
  targets=${*:-"tga_read_fuzz tga_roundtrip_fuzz tga_alloc_fail_fuzz pam_read_fuzz png_read_fuzz ops_diff_fuzz"}
  flags="-fprofile-instr-generate -fcoverage-mapping"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz-cov -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXQUILL_FUZZ=ON \
    -DPIXQUILL_GUI=OFF -DBUILD_TESTING=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  # shellcheck disable=SC2086
  cmake --build build-fuzz-cov -j "$(nproc)" --target $targets >/dev/null
  for t in $targets; do
    rm -f build-fuzz-cov/$t.profraw
    LLVM_PROFILE_FILE=build-fuzz-cov/$t.profraw "build-fuzz-cov/fuzz/$t" -runs=0 \
      "build-fuzz/corpus/$t" fuzz/seeds >/dev/null 2>&1
    llvm-profdata merge -o "build-fuzz-cov/$t.profdata" "build-fuzz-cov/$t.profraw"
    echo "== $t over $(find "build-fuzz/corpus/$t" fuzz/seeds -type f | wc -l) inputs"
    llvm-cov report "build-fuzz-cov/fuzz/$t" -instr-profile="build-fuzz-cov/$t.profdata" \
      -show-region-summary=false tga/*.cpp formats/pam.cpp formats/png.cpp ops/*.cpp | sed 's|.*/tga/|tga/|'
  done
  exit 0
fi
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"tga_read_fuzz tga_roundtrip_fuzz tga_alloc_fail_fuzz pam_read_fuzz png_read_fuzz ops_diff_fuzz"}
jobs=${PIXQUILL_FUZZ_JOBS:-1}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXQUILL_FUZZ=ON \
  -DPIXQUILL_SANITIZE=ON -DPIXQUILL_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$(nproc)" --target $targets >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p build-fuzz/artifacts build-fuzz/logs

run() {
  t=$1
  mkdir -p "build-fuzz/corpus/$t"
  fork=""
  [ "$jobs" -gt 1 ] && fork="-fork=$jobs -ignore_crashes=0"
  # shellcheck disable=SC2086
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=30 \
    -print_final_stats=1 $fork -artifact_prefix="build-fuzz/artifacts/$t-" \
    "build-fuzz/corpus/$t" fuzz/seeds >"build-fuzz/logs/$t.log" 2>&1
}

summary() {
  t=$1
  log="build-fuzz/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1)
  corpus=$(find "build-fuzz/corpus/$t" -type f | wc -l)
  echo "$t: ${seconds} s, ${execs:-?} executions, ${cov:-cov: ?}, ${ft:-ft: ?}, corpus $corpus files"
}

status=0
if [ "${PIXQUILL_FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=""
  for t in $targets; do run "$t" & pids="$pids $!"; done
  for p in $pids; do wait "$p" || status=1; done
  for t in $targets; do summary "$t"; done
else
  for t in $targets; do
    if ! run "$t"; then
      status=1
      tail -n 40 "build-fuzz/logs/$t.log"
    fi
    summary "$t"
  done
fi
[ "$status" -eq 0 ] || echo "fuzzing found a fault: see build-fuzz/artifacts and build-fuzz/logs" >&2
exit "$status"
