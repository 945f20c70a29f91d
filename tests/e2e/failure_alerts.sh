#!/bin/bash
# Every failure shows an alert besides its lines on standard output, which
# stay as they were: a start-up file that does not load (the alert over the
# shown editor), "load" of a file that is no TGA, a Save that cannot write, a
# scale that is refused, and Save of an image without pixels (no file
# written). A file that ends early loads with a warning.
. "$(dirname "$0")/helpers/editor.bash"

# start-up: the window at its minimum size, then the alert over it
start_editor "$WORK/missing.tga"
expect_main "100 100 355 390"
dismiss_alert Error
output_is 'Error trying to set image!\ncannot open file\n'
expect_running

# "load" of something that is no TGA (and not text, which is named so)
printf '\001\002not a tga' > "$WORK/broken.tga"
press load
choose_file broken.tga
dismiss_alert Error
output_is 'Error trying to set image!\ncannot open file\nError trying to set image!\nbad image header\n'
expect_running
quit_editor

# a file whose pixel data ends early: loaded, with a warning
size=$(stat -c %s "$SAMPLE")
head -c $((size - 1000)) "$SAMPLE" > "$WORK/short.tga"
start_editor "$WORK/short.tga"
expect_main "100 100 461 390"
dismiss_alert Warning
output_is 'The file ends early; its missing pixels were filled!\n'
expect_running

# a Save that cannot write
press Save
answer_input "no-such-dir/x.tga"
dismiss_alert Error
output_is 'The file ends early; its missing pixels were filled!\nCouldn'"'"'t write TGA image!\ncannot open file\n'
expect_running
quit_editor

# a refused operation: 15 times 6000 pixels is wider than a TGA can be
/usr/bin/convert -size 6000x2 xc:red -depth 8 "$WORK/wide.tga" || fail "convert failed"
start_editor "$WORK/wide.tga"
press "Scale Up"
wait_dialog "Set Integer Scale"
# the slider to its right end, then "Scale"
xdotool mousemove --window "$DIALOG" 100 20 mousedown 1 sleep 0.2 mousemove --window "$DIALOG" 150 20 sleep 0.2 mousemove --window "$DIALOG" 199 20 sleep 0.2 mouseup 1
point_at_dialog
key Return
dismiss_alert Error
output_is 'Image too large to scale!\n'
expect_running
quit_editor

# an image without pixels: Save writes nothing and says so
/usr/bin/convert "$SAMPLE" -crop 20x20+200+100 +repage -depth 8 -type TrueColor "$WORK/tiny.tga" || fail "convert failed"
start_editor "$WORK/tiny.tga"
press "Scale Down"
wait_dialog "Set Integer Scale"
xdotool mousemove --window "$DIALOG" 100 20 mousedown 1 sleep 0.2 mousemove --window "$DIALOG" 150 20 sleep 0.2 mousemove --window "$DIALOG" 199 20 sleep 0.2 mouseup 1
point_at_dialog
key Return
wait_no_dialog
press Save
answer_input "empty.tga"
dismiss_alert Error
output_is 'There is no image to save!\n'
[ ! -e "$WORK/empty.tga" ] || fail "an image without pixels was written"
expect_running
echo PASS
