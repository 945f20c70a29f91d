#!/bin/bash
# A file of a format pixquill does not read (tests/foreign_files.sh makes
# one of each) is named for what it is, in the same words, by a conversion,
# --info, --info --json and --check, each from the file, from standard input
# on the file and from a pipe: exit status 1, nothing written.
. "$(dirname "$0")/common.bash"

"$SRC/tests/foreign_files.sh" "$WORK" > table.tsv || fail "the foreign files could not be made"
count=0
while IFS=$'\t' read -r file words; do
    count=$((count + 1))
    for how in file stdin pipe; do
        input=$file
        [ "$how" = file ] || input=-
        # run CMD...: CMD with its input as HOW says
        run() { if [ "$how" = pipe ]; then cat "$file" | "$@"; else "$@" < "$file"; fi; }
        rm -f out.png
        run "$B" "$input" --smooth out.png > out.txt 2> err.txt
        status=$?
        [ "$status" -eq 1 ] || fail "$file ($how): exit status $status"
        [ "$(cat err.txt)" = "pixquill-batch: $input: $words" ] || fail "$file ($how): '$(cat err.txt)'"
        [ ! -e out.png ] || fail "$file ($how): out.png was written"
        [ ! -s out.txt ] || fail "$file ($how): wrote to standard output"

        run "$B" --info "$input" > info.txt
        status=$?
        [ "$status" -eq 1 ] || fail "--info $file ($how): exit status $status"
        [ "$(cat info.txt)" = "$input: $words" ] || fail "--info $file ($how): '$(cat info.txt)'"

        run "$B" --info --json "$input" > info.json
        status=$?
        [ "$status" -eq 1 ] || fail "--info --json $file ($how): exit status $status"
        python3 - "$input" "$words" info.json <<'PY' || fail "--info --json $file ($how): $(cat info.json)"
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

        run "$B" --check "$input" > check.txt
        status=$?
        [ "$status" -eq 1 ] || fail "--check $file ($how): exit status $status"
        printf '%s: %s\n%s: FAILED (1 finding)\n' "$input" "$words" "$input" | cmp -s - check.txt ||
            fail "--check $file ($how): '$(cat check.txt)'"
    done
done < table.tsv
[ "$count" -ge 29 ] || fail "only $count foreign files"

# A foreign file among images: the others are described, the status is 1.
"$B" --info "$SAMPLE" icon.ico > both.txt
[ $? -eq 1 ] || fail "--info of an image and an icon: status"
grep -q '^icon.ico: an ICO file; ' both.txt || fail "--info of an image and an icon: $(cat both.txt)"
grep -q 'chelsea.tga: TGA ' both.txt || fail "--info of an image and an icon: $(cat both.txt)"
echo "PASS: $count foreign files"
