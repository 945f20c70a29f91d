#!/bin/bash
# The README's recipes for many files, run as written over a few dozen files
# (names with blanks among them): xargs -P on every core, and GNU parallel;
# every output is the same, byte for byte, as a serial run's.
. "$(dirname "$0")/common.bash"

# the recipes: the indented lines of the README's "Many files" section
sed -n '/^### Many files/,/^###* [^M]/p' "$SRC/README.md" | grep -E '^    ' | sed 's/^    //' > recipes
grep -q 'xargs -0 -P' recipes || fail "no xargs -P recipe in the README: $(cat recipes)"
grep -q '^parallel ' recipes || fail "no GNU parallel recipe in the README: $(cat recipes)"
mkdir -p build/batch in serial
ln -s "$B" build/batch/pixquill-batch
# 36 different inputs from the sample
for i in $(seq 1 36); do
    name="in/cat $i.tga"
    [ $((i % 3)) = 0 ] && name="in/cat-$i.tga"
    "$B" "$SAMPLE" --scale-down $((1 + i % 4)) --paint-strokes $((1 + i % 5)),$((3 + i)),$((i % 4)) --seed "$i" \
        "$name" || fail "making $name"
done
# the serial run
for f in in/*.tga; do
    "$B" "$f" --to-bw "serial/$(basename "$f" .tga).png" || fail "serial $f"
done
n=$(find serial -name '*.png' | wc -l)
[ "$n" = 36 ] || fail "the serial run wrote $n files"

# compare_with_serial: every output of out/ is the serial run's
compare_with_serial() {
    [ "$(find out -name '*.png' | wc -l)" = 36 ] || fail "$1 wrote $(find out -name '*.png' | wc -l) files"
    for f in serial/*.png; do
        cmp -s "$f" "out/$(basename "$f")" || fail "$1: out/$(basename "$f") differs from the serial run"
    done
}
while IFS= read -r line; do
    case "$line" in
    mkdir*) ;;
    *xargs*)
        rm -rf out && mkdir out
        bash -c "$line" || fail "the xargs recipe failed"
        compare_with_serial "xargs -P" ;;
    parallel*)
        command -v parallel > /dev/null || { echo "SKIP: GNU parallel is not installed (scripts/deps.sh installs it)"; exit 77; }
        rm -rf out && mkdir out
        bash -c "$line" > /dev/null 2>&1 < /dev/null || fail "the GNU parallel recipe failed"
        compare_with_serial "GNU parallel" ;;
    esac
done < recipes
echo PASS
