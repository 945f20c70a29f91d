#!/bin/bash
# The README's recipes for many files, run as written over a few dozen files
# (names with blanks among them, the same names in different folders): xargs
# -P on every core keeps the folders (in/x/a.tga gives out/x/a.png), and
# GNU parallel converts one folder's files; every output is the same, byte
# for byte, as a serial run's, and no two inputs write one output.
. "$(dirname "$0")/common.bash"

# the recipes: the indented lines of the README's "Many files" section
sed -n '/^### Many files/,/^###* [^M]/p' "$SRC/README.md" | grep -E '^    ' | sed 's/^    //' > recipes
grep -q 'xargs -0 -P' recipes || fail "no xargs -P recipe in the README: $(cat recipes)"
grep -q '^parallel ' recipes || fail "no GNU parallel recipe in the README: $(cat recipes)"
mkdir -p build/batch in/x/y serial
ln -s "$B" build/batch/pixquill-batch
# 36 different inputs from the sample, a third in each folder, the same 12
# names in each
for i in $(seq 1 36); do
    k=$(((i - 1) / 3))
    name="cat $k.tga"
    [ $((k % 3)) = 0 ] && name="cat-$k.tga"
    case $((i % 3)) in 0) name="in/$name" ;; 1) name="in/x/$name" ;; 2) name="in/x/y/$name" ;; esac
    "$B" "$SAMPLE" --scale-down $((1 + i % 4)) --paint-strokes $((1 + i % 5)),$((3 + i)),$((i % 4)) --seed "$i" \
        "$name" || fail "making $name"
done
# the serial run, folders kept
find in -name '*.tga' > inputs
while IFS= read -r f; do
    o="serial/${f#in/}"
    mkdir -p "$(dirname "$o")"
    "$B" "$f" --to-bw "${o%.tga}.png" || fail "serial $f"
done < inputs
n=$(find serial -name '*.png' | wc -l)
[ "$n" = 36 ] || fail "the serial run wrote $n files"

# compare_with_serial WHAT FOLDERS: every input below FOLDERS (in: all of
# them; in-top: in/ itself) has its output in out/, the serial run's bytes,
# and out/ holds nothing else
compare_with_serial() {
    local f o expected=0
    while IFS= read -r f; do
        case $2 in in-top) [ "$(dirname "$f")" = in ] || continue ;; esac
        expected=$((expected + 1))
        o="${f#in/}"
        o="${o%.tga}.png"
        [ -f "out/$o" ] || fail "$1: no out/$o from $f"
        cmp -s "serial/$o" "out/$o" || fail "$1: out/$o differs from the serial run"
    done < inputs
    [ "$(find out -type f | wc -l)" = "$expected" ] || fail "$1 wrote $(find out -type f | wc -l) files, not $expected"
}
while IFS= read -r line; do
    case "$line" in
    mkdir*) ;;
    *xargs*)
        rm -rf out
        bash -c "$line" || fail "the xargs recipe failed"
        compare_with_serial "xargs -P" in ;;
    parallel*)
        command -v parallel > /dev/null || { echo "SKIP: GNU parallel is not installed (scripts/deps.sh installs it)"; exit 77; }
        rm -rf out && mkdir out
        bash -c "$line" > /dev/null 2>&1 < /dev/null || fail "the GNU parallel recipe failed"
        compare_with_serial "GNU parallel" in-top ;;
    esac
done < recipes
echo PASS
