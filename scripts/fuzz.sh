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
# PIXQUILL_FUZZ_PARALLEL=1 runs the targets side by side, one per processor
# (with more targets than processors, as many at a time as there are
# processors, then the next ones). Long runs: PIXQUILL_FUZZ_JOBS=N runs N
# workers per target (libFuzzer's -fork; side by side, then, a target per N
# processors). Each run's figures go to build-fuzz/logs/TARGET.log and a
# summary line (executions, coverage, corpus size) to standard output; each
# target's result, a line "TARGET passed|failed SUMMARY", to
# build-fuzz/results.txt (scripts/test.sh counts them).
# Besides the seeds, each target reads the committed corpus fuzz/corpus/TARGET
# (what long runs found, minimised) and adds what it finds to
# build-fuzz/corpus/TARGET.
# scripts/fuzz.sh coverage [TARGET...] runs each target once over its corpus
# in a build with source-based coverage (build-fuzz-cov) and prints the lines
# and branches of the codec that the corpus reaches; from a fresh clone, the
# committed corpus and the seeds.
# scripts/fuzz.sh minimise [TARGET...] makes fuzz/corpus/TARGET the smallest
# set of inputs (with what the seeds already reach left out) that reaches
# all that fuzz/corpus/TARGET and build-fuzz/corpus/TARGET reach, to commit.
set -eu
cd "$(dirname "$0")/.."
# every fuzz/NAME_fuzz.cpp is the target NAME_fuzz
all_targets=$(cd fuzz && for f in *_fuzz.cpp; do printf '%s ' "${f%.cpp}"; done)
# corpora TARGET: the folders of its inputs that exist (the seeds last)
corpora() {
  for dir in "build-fuzz/corpus/$1" "fuzz/corpus/$1"; do [ -d "$dir" ] && printf '%s ' "$dir"; done
  echo fuzz/seeds
}
if [ "${1:-}" = minimise ]; then
  shift
  targets=${*:-$all_targets}
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXQUILL_FUZZ=ON \
    -DPIXQUILL_SANITIZE=ON -DPIXQUILL_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
  # shellcheck disable=SC2086
  cmake --build build-fuzz -j "$(nproc)" --target $targets >/dev/null
  for t in $targets; do
    merged=build-fuzz/minimised/$t
    rm -rf "$merged"
    mkdir -p "$merged" build-fuzz/logs
    # shellcheck disable=SC2046
    "build-fuzz/fuzz/$t" -merge=1 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=30 "$merged" \
      $(corpora "$t") >"build-fuzz/logs/$t-minimise.log" 2>&1
    # libFuzzer names each input by the SHA-1 of its bytes: the seeds' own go
    for f in $(find fuzz/seeds -type f -exec sha1sum {} + | cut -d' ' -f1); do rm -f "$merged/$f"; done
    rm -rf "fuzz/corpus/$t"
    mkdir -p fuzz/corpus
    cp -r "$merged" "fuzz/corpus/$t"
    echo "$t: $(find "fuzz/corpus/$t" -type f | wc -l) inputs, $(du -sk "fuzz/corpus/$t" | cut -f1) KiB in fuzz/corpus/$t"
  done
  exit 0
fi
if [ "${1:-}" = coverage ]; then
  shift
  targets=${*:-$all_targets}
  flags="-fprofile-instr-generate -fcoverage-mapping"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz-cov -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXQUILL_FUZZ=ON \
    -DPIXQUILL_GUI=OFF -DBUILD_TESTING=OFF -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
  # shellcheck disable=SC2086
  cmake --build build-fuzz-cov -j "$(nproc)" --target $targets >/dev/null
  for t in $targets; do
    rm -f build-fuzz-cov/$t.profraw
    # shellcheck disable=SC2046
    LLVM_PROFILE_FILE=build-fuzz-cov/$t.profraw "build-fuzz-cov/fuzz/$t" -runs=0 $(corpora "$t") >/dev/null 2>&1
    llvm-profdata merge -o "build-fuzz-cov/$t.profdata" "build-fuzz-cov/$t.profraw"
    # shellcheck disable=SC2046
    echo "== $t over $(find $(corpora "$t") -type f | wc -l) inputs ($(corpora "$t"))"
    llvm-cov report "build-fuzz-cov/fuzz/$t" -instr-profile="build-fuzz-cov/$t.profdata" \
      -show-region-summary=false tga/*.cpp tga/*.h formats/pam.cpp formats/png.cpp ops/*.cpp | sed 's|.*/tga/|tga/|'
  done
  exit 0
fi
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-$all_targets}
jobs=${PIXQUILL_FUZZ_JOBS:-1}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXQUILL_FUZZ=ON \
  -DPIXQUILL_SANITIZE=ON -DPIXQUILL_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build build-fuzz -j "$(nproc)" --target $targets >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
mkdir -p build-fuzz/artifacts build-fuzz/logs
results=build-fuzz/results.txt
: >"$results"

run() {
  t=$1
  mkdir -p "build-fuzz/corpus/$t"
  fork=""
  [ "$jobs" -gt 1 ] && fork="-fork=$jobs -ignore_crashes=0"
  # shellcheck disable=SC2086
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=30 \
    -print_final_stats=1 $fork -artifact_prefix="build-fuzz/artifacts/$t-" \
    $(corpora "$t") >"build-fuzz/logs/$t.log" 2>&1
}

summary() {
  t=$1
  log="build-fuzz/logs/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n 1)
  corpus=$(find "build-fuzz/corpus/$t" -type f | wc -l)
  line="${seconds} s, ${execs:-?} executions, ${cov:-cov: ?}, ${ft:-ft: ?}, corpus $corpus files"
  echo "$t: $line"
  if [ "$2" = 0 ]; then
    echo "$t passed $line" >>"$results"
  else
    echo "$t failed see build-fuzz/logs/$t.log and build-fuzz/artifacts/$t-*" >>"$results"
  fi
}

status=0
if [ "${PIXQUILL_FUZZ_PARALLEL:-0}" = 1 ]; then
  # as many targets at a time as there are processors for their workers;
  # each runs for the same time, so they go in rounds
  at_once=$(( $(nproc) / jobs ))
  [ "$at_once" -ge 1 ] || at_once=1
  set -- $targets
  while [ $# -gt 0 ]; do
    round="" pids=""
    n=0
    while [ $# -gt 0 ] && [ "$n" -lt "$at_once" ]; do
      n=$((n + 1))
      run "$1" &
      pids="$pids$! " round="$round $1"
      shift
    done
    for t in $round; do
      p=${pids%% *} pids=${pids#* }
      if wait "$p"; then summary "$t" 0; else status=1; tail -n 40 "build-fuzz/logs/$t.log"; summary "$t" 1; fi
    done
  done
else
  for t in $targets; do
    if run "$t"; then
      summary "$t" 0
    else
      status=1
      tail -n 40 "build-fuzz/logs/$t.log"
      summary "$t" 1
    fi
  done
fi
[ "$status" -eq 0 ] || echo "fuzzing found a fault: see build-fuzz/artifacts and build-fuzz/logs" >&2
exit "$status"
