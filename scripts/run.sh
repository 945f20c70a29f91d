#!/bin/sh
# Installs what is missing, builds the editor with what `cmake --install
# build` installs beside it (pixquill-batch and the manual pages; no tests,
# no benchmarks) and starts it on the bundled sample, or on FILE.
#   scripts/run.sh [FILE]
#   scripts/run.sh --no-start   builds the same and starts nothing
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pixquill pixquill-batch man_pages
[ "${1:-}" = --no-start ] && exit 0
exec build/app/pixquill "${1:-samples/chelsea.tga}"
