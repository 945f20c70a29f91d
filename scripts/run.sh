#!/bin/sh
# Installs what is missing, builds the editor (only what its window needs:
# no tests, no benchmarks) and starts it on the bundled sample.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pixquill
exec build/app/pixquill "${1:-samples/chelsea.tga}"
