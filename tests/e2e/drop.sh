#!/bin/bash
# A file dropped on the main window by another program (speaking the X
# drag-and-drop protocol with a text/uri-list, as a file manager does) is
# opened as "load" opens it: the window takes its size where it is, and Save
# writes the dropped image. Runs under xvfb-run with XDND_DROP set as well
# (CTest does that).
. "$(dirname "$0")/helpers/editor.bash"
: "${XDND_DROP:?}"

/usr/bin/convert "$SAMPLE" -resize '600x500!' -depth 8 "$WORK/dropped 100%.tga" || fail "convert failed"
start_editor "$SAMPLE"
expect_main "100 100 461 390"

# over the image, then over the toolbar: both are the main window
drop_at 300 250 "file://$WORK/dropped%20100%25.tga"$'\r\n' || fail "the drop was not taken"
expect_main "100 100 610 570"
press Save
answer_input "saved.tga"
wait_file "$WORK/saved.tga"
batch "$WORK/dropped 100%.tga" "$WORK/expected.tga"
same_file "$WORK/saved.tga" "$WORK/expected.tga"

drop_at 130 110 "file://$SAMPLE"$'\r\n' || fail "the drop on the toolbar was not taken"
expect_main "100 100 461 390"

# a file of every format that is not read (tests/foreign_files.sh), dropped:
# named in the alert and on standard output, the image and window kept
mkdir "$WORK/foreign" || fail "mkdir failed"
"$PIXQUILL_SOURCE_DIR/tests/foreign_files.sh" "$WORK/foreign" > "$WORK/foreign.tsv" || fail "no foreign files"
: > "$WORK/expected.out"
cp "$WORK/stdout" "$WORK/before.out"
while IFS=$'\t' read -r file words; do
    drop_at 300 250 "file://$WORK/foreign/$file"$'\r\n' || fail "the drop of $file was not taken"
    dismiss_alert Error
    printf 'Error trying to set image!\n%s: %s\n' "$file" "$words" >> "$WORK/expected.out"
    expect_main "100 100 461 390"
    expect_title "chelsea.tga - pixquill"
done < "$WORK/foreign.tsv"
[ "$(wc -l < "$WORK/expected.out")" -ge 58 ] || fail "too few foreign files were dropped"
tail -c +"$(($(stat -c %s "$WORK/before.out") + 1))" "$WORK/stdout" | cmp -s - "$WORK/expected.out" ||
    fail "the dropped foreign files printed '$(cat "$WORK/stdout")'"
echo PASS
