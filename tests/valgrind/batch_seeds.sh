#!/bin/sh
# valgrind's memcheck over pixquill-batch reading every PNG and netpbm file
# among the fuzz seeds (every colour type and bit depth, interlaced, damaged
# and truncated ones), smoothing it and writing it as PNG: success or a clean
# failure, no invalid read or write, no use of uninitialised memory, no
# definitely lost block. More than a hundred runs of about a second each.
# ctest: label deep
# ctest: cost 90
. "$(dirname "$0")/memcheck.bash"

for seed in "$PIXQUILL_SOURCE_DIR"/fuzz/seeds/png/*.png "$PIXQUILL_SOURCE_DIR"/fuzz/seeds/pam/*; do
  run any "$seed" --smooth "$work/seed.png"
done
finish
