#!/bin/sh
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for the given number of seconds
# (default 60) over its corpus: the committed seeds in fuzz/seeds plus what
# earlier runs found (kept in build-fuzz/corpus, not committed).
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=${*:-"tga_read_fuzz tga_roundtrip_fuzz"}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIXQUILL_FUZZ=ON \
  -DPIXQUILL_SANITIZE=ON -DPIXQUILL_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target $targets
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for t in $targets; do
  mkdir -p "build-fuzz/corpus/$t" build-fuzz/artifacts
  echo "== $t: $seconds s"
  "build-fuzz/fuzz/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10 \
    -print_final_stats=1 -artifact_prefix=build-fuzz/artifacts/ "build-fuzz/corpus/$t" fuzz/seeds
done
