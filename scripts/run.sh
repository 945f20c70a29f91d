#!/bin/sh
# Installs what is missing, builds and starts the editor on the bundled sample.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh build
exec build/app/pixquill "${1:-samples/chelsea.tga}"
