#!/bin/bash
# A file of a format pixquill does not read (tests/foreign_files.sh makes
# one of each) is named for what it is, in the same words, by a conversion
# (from the file and from a pipe), --info, --info --json and --check: exit
# status 1, nothing written.
. "$(dirname "$0")/common.bash"

"$SRC/tests/foreign_files.sh" "$WORK" > table.tsv || fail "the foreign files could not be made"
count=0
while IFS=$'\t' read -r file words; do
    count=$((count + 1))
    for input in "$file" -; do
        rm -f out.png
        "$B" "$input" --smooth out.png < "$file" > out.txt 2> err.txt
        status=$?
        [ "$status" -eq 1 ] || fail "$file as $input: exit status $status"
        [ "$(cat err.txt)" = "pixquill-batch: $input: $words" ] || fail "$file as $input: '$(cat err.txt)'"
        [ ! -e out.png ] || fail "$file as $input: out.png was written"
        [ ! -s out.txt ] || fail "$file as $input: wrote to standard output"

        "$B" --info "$input" < "$file" > info.txt
        status=$?
        [ "$status" -eq 1 ] || fail "--info $file as $input: exit status $status"
        [ "$(cat info.txt)" = "$input: $words" ] || fail "--info $file as $input: '$(cat info.txt)'"

        "$B" --info --json "$input" < "$file" > info.json
        status=$?
        [ "$status" -eq 1 ] || fail "--info --json $file as $input: exit status $status"
        python3 - "$input" "$words" info.json <<'PY' || fail "--info --json $file as $input: $(cat info.json)"
import json, sys
name, words, path = sys.argv[1:]
lines = open(path).read().splitlines()
assert len(lines) == 1, lines
o = json.loads(lines[0])
assert o["file"] == name, o
assert o["error"] == words, o
# the format is named as a field of its own too, and in the words
assert o["foreign_format"] in words, o
assert "width" not in o, o
PY

        "$B" --check "$input" < "$file" > check.txt
        status=$?
        [ "$status" -eq 1 ] || fail "--check $file as $input: exit status $status"
        printf '%s: %s\n%s: FAILED (1 finding)\n' "$input" "$words" "$input" | cmp -s - check.txt ||
            fail "--check $file as $input: '$(cat check.txt)'"
    done
done < table.tsv
[ "$count" -ge 29 ] || fail "only $count foreign files"

# A foreign file among images: the others are described, the status is 1.
"$B" --info "$SAMPLE" icon.ico > both.txt
[ $? -eq 1 ] || fail "--info of an image and an icon: status"
grep -q '^icon.ico: an ICO file; ' both.txt || fail "--info of an image and an icon: $(cat both.txt)"
grep -q 'chelsea.tga: TGA ' both.txt || fail "--info of an image and an icon: $(cat both.txt)"
echo "PASS: $count foreign files"
