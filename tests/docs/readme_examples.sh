#!/bin/sh
# The README's pixquill-batch examples run as pasted: every indented line
# that starts with build/batch/pixquill-batch is run, in the README's order,
# in a scratch folder laid out like the project (samples/ and
# build/batch/pixquill-batch), and must exit 0 and leave the files it names.
#
# Environment: PIXQUILL_BATCH (the built program), PIXQUILL_SOURCE_DIR.
set -eu
batch=${PIXQUILL_BATCH:?}
src=${PIXQUILL_SOURCE_DIR:?}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -p "$tmp/build/batch"
ln -s "$src/samples" "$tmp/samples"
ln -s "$batch" "$tmp/build/batch/pixquill-batch"

grep -E '^    build/batch/pixquill-batch ' "$src/README.md" | sed 's/^    //' >"$tmp/examples"
count=$(wc -l <"$tmp/examples")
[ "$count" -ge 5 ] || { echo "FAIL: only $count examples found in README.md" >&2; exit 1; }
failures=0
while IFS= read -r line; do
    if ! (cd "$tmp" && sh -c "$line" >"$tmp/out" 2>"$tmp/err"); then
        echo "FAIL: $line" >&2
        sed 's/^/    /' "$tmp/err" >&2
        failures=$((failures + 1))
        continue
    fi
    # every build/NAME it writes is there and not empty
    for f in $(printf '%s\n' "$line" | grep -oE 'build/cat[^ ]*'); do
        [ -s "$tmp/$f" ] || { echo "FAIL: $line left no $f" >&2; failures=$((failures + 1)); }
    done
done <"$tmp/examples"
[ "$failures" = 0 ] || exit 1
echo "$count README examples ran"
