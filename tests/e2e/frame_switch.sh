#!/bin/bash
# Under openbox, a window that changes from fixed size to scrolling (and
# back) gets another frame: the editor refits it with the frame that holds
# after the switch, so that the whole frame stays on the screen.
. "$(dirname "$0")/helpers/editor.bash"

[ -x /usr/bin/convert ] || { echo "SKIP: ImageMagick's convert is not installed"; exit 77; }
/usr/bin/convert -size 6000x4000 gradient:red-blue "$WORK/wide.png" || fail "convert failed"
start_window_manager
start_editor "$WORK/wide.png"
expect_frame_on_screen "at start"
sleep 4  # past the watch of the first frame
for keys in 0 1 0 1; do
    xdotool mousemove --window "$MAIN" 200 200
    key "$keys"
    sleep 0.5
    expect_frame_on_screen "after $keys"
done
echo PASS
