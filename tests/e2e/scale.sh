#!/bin/bash
# "Scale Up" and "Scale Down" through the "Set Integer Scale" dialog: the
# window follows the image, cancel changes nothing, Undo twice restores.
. "$(dirname "$0")/helpers/editor.bash"

start_editor "$SAMPLE"
expect_main "100 100 461 390"

# cancel: nothing changes
press "Scale Up"
wait_dialog "Set Integer Scale"
xdotool mousemove --window "$DIALOG" 50 62 click 1
wait_no_dialog
sleep 0.2
expect_main "100 100 461 390"

# Enter confirms factor 2: 902 x 600 gives 912 x 670
press "Scale Up"
wait_dialog "Set Integer Scale"
key Return
wait_no_dialog
expect_main "100 100 912 670"
press Save
answer_input "up.tga"
wait_file "$WORK/up.tga"
batch "$SAMPLE" --scale-up 2 "$WORK/expected-up.tga"
same_file "$WORK/up.tga" "$WORK/expected-up.tga"

# Undo twice: back to the sample, then to the enlarged image
press Undo
expect_main "100 100 461 390"
press Undo
expect_main "100 100 912 670"
press Undo
expect_main "100 100 461 390"

# the "Scale" button of Scale Down: 225 x 150 in the smallest window
press "Scale Down"
wait_dialog "Set Integer Scale"
xdotool mousemove --window "$DIALOG" 150 62 click 1
wait_no_dialog
expect_main "100 100 355 390"
press Save
answer_input "down.tga"
wait_file "$WORK/down.tga"
batch "$SAMPLE" --scale-down 2 "$WORK/expected-down.tga"
same_file "$WORK/down.tga" "$WORK/expected-down.tga"
echo PASS
