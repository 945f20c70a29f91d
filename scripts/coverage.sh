#!/bin/sh
# Builds pixquill with --coverage into build-coverage (or the folder given as
# $1), runs the unit tests there and prints the line and branch coverage of
# the shared layer (base/), the codec (tga/) and of the model and operations
# (ops/), each folder's
# total and then every file's. Counters are updated atomically, since the
# kernels run on several threads. Needs gcovr (scripts/deps.sh).
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build-coverage}
flags="--coverage -fprofile-update=atomic"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=--coverage >/dev/null
# the programs that the tests labelled unit run
cmake --build "$dir" -j "$(nproc)" --target unit_tests process_tests pixquill-batch
find "$dir" -name '*.gcda' -delete
(cd "$dir" && ctest -L unit -j "$(nproc)" --output-on-failure) || echo "coverage.sh: some unit tests failed" >&2
# the notes of objects that no program ran (left by sources that are gone)
find "$dir" -name '*.gcno' | while read -r notes; do
  [ -e "${notes%.gcno}.gcda" ] || rm -f "$notes"
done
for folder in base tga ops; do
  echo "== $folder/"
  # (gcovr replaces its output file: the report goes into the build folder)
  gcovr -r . "$dir" -f "$folder/" -e 'tests/' --print-summary -o "$dir/coverage-$folder.txt"
done
echo "== every file (lines, then branches)"
gcovr -r . "$dir" -f 'base/' -f 'tga/' -f 'ops/' -e 'tests/'
gcovr -r . "$dir" -f 'base/' -f 'tga/' -f 'ops/' -e 'tests/' -b
