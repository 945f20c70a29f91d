#!/bin/bash
# Unsaved work is never lost without asking: after a change Escape keeps the
# editor open; closing the window asks (cancel keeps it with the image,
# discard quits, save writes the file and quits); Ctrl+Q asks the same;
# "load" over a changed image asks; nothing is asked after a save, after Undo
# back to the loaded image or when nothing changed; Save asks before
# replacing another file.
. "$(dirname "$0")/helpers/editor.bash"

batch "$SAMPLE" --to-bw "$WORK/expected-bw.tga"
batch "$SAMPLE" "$WORK/expected.tga"
cp "$SAMPLE" "$WORK/sample.tga"

# over the image and over the toolbar, Escape closes nothing
start_editor "$SAMPLE"
press "To BW"
for at in "200 200" "300 50"; do
    # shellcheck disable=SC2086
    xdotool mousemove --window "$MAIN" $at
    key Escape
    expect_running
done

# closing asks; cancel (Escape, then C) keeps the editor and the image
close_main
answer "$QUESTION" Escape
expect_running
close_main
answer "$QUESTION" c
expect_running
press Save
answer_input "kept.tga"
wait_file "$WORK/kept.tga"
same_file "$WORK/kept.tga" "$WORK/expected-bw.tga"
# saved: closing asks nothing
close_main
expect_exit

# discard quits without writing anything
start_editor "$SAMPLE"
press "To BW"
close_main
answer "$QUESTION" d
expect_exit
[ ! -e "$WORK/out.tga" ] || fail "discarding wrote a file"

# save (Enter) asks for the name, writes the file and quits
start_editor "$SAMPLE"
press "To BW"
close_main
answer "$QUESTION" Return
answer_input "closed.tga"
expect_exit
same_file "$WORK/closed.tga" "$WORK/expected-bw.tga"

# save, then cancel the name: nothing written, still open; Ctrl+Q asks too
start_editor "$SAMPLE"
press "To BW"
xdotool mousemove --window "$MAIN" 200 200
key ctrl+q
answer "$QUESTION" s
answer "" Escape
expect_running
[ ! -e "$WORK/out.tga" ] || fail "a cancelled save wrote a file"
xdotool mousemove --window "$MAIN" 200 200
key ctrl+q
answer "$QUESTION" d
expect_exit

# Undo back to the loaded image: nothing asked; nothing changed: Ctrl+Q quits
start_editor "$SAMPLE"
press "To BW"
press Undo
close_main
expect_exit
start_editor "$SAMPLE"
xdotool mousemove --window "$MAIN" 200 200
key ctrl+q
expect_exit

# "load" over a changed image asks: cancel keeps it, discard goes on to the
# chooser; the loaded image then closes without a question
/usr/bin/convert "$SAMPLE" -resize '600x500!' -depth 8 "$WORK/big.tga" || fail "convert failed"
start_editor "$SAMPLE"
press "To BW"
press load
answer "$QUESTION" Escape
expect_running
expect_main "100 100 461 390"
press load
answer "$QUESTION" d
choose_file big.tga
expect_main "100 100 610 570"
# a save first, from the question: the file, then the chooser
press "To BW"
press load
answer "$QUESTION" Return
answer_input "before-load.tga"
wait_file "$WORK/before-load.tga"
choose_file sample.tga
expect_main "100 100 461 390"
close_main
expect_exit
batch "$WORK/big.tga" --to-bw "$WORK/expected-big-bw.tga"
same_file "$WORK/before-load.tga" "$WORK/expected-big-bw.tga"

# Save over another existing file asks; cancel leaves it, R replaces it;
# the image's own file is replaced without a question
printf 'keep me' > "$WORK/other.tga"
start_editor "$WORK/sample.tga"
press "To BW"
press Save
answer_input "other.tga"
answer "Replace file" Escape
expect_running
[ "$(cat "$WORK/other.tga")" = "keep me" ] || fail "a cancelled replace changed the file"
press Save
answer_input "other.tga"
answer "Replace file" r
wait_file "$WORK/other.tga"
poll 10 cmp -s "$WORK/other.tga" "$WORK/expected-bw.tga" || fail "other.tga was not replaced"
press Undo
press Save
answer_input "sample.tga"
expect_running
poll 10 cmp -s "$WORK/sample.tga" "$WORK/expected.tga" || fail "the own file was not saved"
close_main
expect_exit
echo PASS
