#!/bin/sh
# The editor's latency under Xvfb (bench/editor_latency.py): a screen of
# its own, big enough for the whole window of a 4096 x 4096 image, so every
# frame draws every pixel.
# Usage: bench/editor_latency.sh [BUILD_DIR] (default build); RUNS as there.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
start=$(( 1000 + ($$ % 4000) * 7 ))
exec xvfb-run -a -n "$start" -s "-screen 0 4400x4400x24" /usr/bin/python3 "$root/bench/editor_latency.py" "$build"
