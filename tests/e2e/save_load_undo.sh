#!/bin/bash
# "Save" with the default name, Ctrl+S with a typed name, "load" of a bigger
# file through the chooser (and Ctrl+O), and "Undo" (and Ctrl+Z).
. "$(dirname "$0")/helpers/editor.bash"

batch "$SAMPLE" "$WORK/expected.tga"
start_editor "$SAMPLE"
expect_main "100 100 461 390"

press Save
answer_input ""
wait_file "$WORK/out.tga"
same_file "$WORK/out.tga" "$WORK/expected.tga"

xdotool mousemove --window "$MAIN" 200 200
key ctrl+s
answer_input "typed.tga"
wait_file "$WORK/typed.tga"
same_file "$WORK/typed.tga" "$WORK/expected.tga"

# a bigger file, 600 x 500: the window grows to 610 x 570
/usr/bin/convert "$SAMPLE" -resize '600x500!' -depth 8 "$WORK/big.tga" || fail "convert failed"
press load
choose_file big.tga
expect_main "100 100 610 570"

# Undo right after a load changes nothing
press Undo
sleep 0.2
expect_main "100 100 610 570"

# Ctrl+O loads the sample again; the window shrinks back
cp "$SAMPLE" "$WORK/sample.tga"
xdotool mousemove --window "$MAIN" 200 200
key ctrl+o
choose_file sample.tga
expect_main "100 100 461 390"

# To BW, then Undo and Ctrl+Z toggle between the two images
press "To BW"
press Save
answer_input "bw.tga"
wait_file "$WORK/bw.tga"
batch "$SAMPLE" --to-bw "$WORK/expected-bw.tga"
same_file "$WORK/bw.tga" "$WORK/expected-bw.tga"
press Undo
press Save
answer_input "undone.tga"
wait_file "$WORK/undone.tga"
same_file "$WORK/undone.tga" "$WORK/expected.tga"
xdotool mousemove --window "$MAIN" 200 200
key ctrl+z
press Save
answer_input "redone.tga"
wait_file "$WORK/redone.tga"
same_file "$WORK/redone.tga" "$WORK/expected-bw.tga"
echo PASS
