#!/bin/sh
# Installs what is missing, builds, and runs every test; fails when one fails.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
cd build
ctest --output-on-failure -j "$(nproc)"
