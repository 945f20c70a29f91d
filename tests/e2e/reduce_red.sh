#!/bin/bash
# A drag inside the image, "Reduce Red", "Done", "Save": the file is what
# pixquill-batch --reduce-red writes for that rectangle at ratio 0.5.
. "$(dirname "$0")/helpers/editor.bash"

start_editor "$SAMPLE"
expect_main "100 100 461 390"

# without a box nothing opens
press "Reduce Red"
sleep 0.3
no_dialog || fail "Reduce Red opened a dialog without a box"

drag 300 220 40 30
press "Reduce Red"
wait_dialog "Set Threshold"
key Return
wait_no_dialog
press Save
answer_input "red.tga"
wait_file "$WORK/red.tga"
batch "$SAMPLE" --reduce-red 40,30,300,220,0.5 "$WORK/expected.tga"
same_file "$WORK/red.tga" "$WORK/expected.tga"

# Undo brings back the image without the box
press Undo
press Save
answer_input "undone.tga"
wait_file "$WORK/undone.tga"
batch "$SAMPLE" "$WORK/sample.tga"
same_file "$WORK/undone.tga" "$WORK/sample.tga"
echo PASS
