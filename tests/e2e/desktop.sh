#!/bin/bash
# The editor on a desktop, without a window manager and then under openbox:
# the whole frame stays on the 1920 x 1200 screen for a 4000 x 3000 image
# and its zoom steps, after Scale Up and Undo the window stays in place, a
# small image keeps its exact window at (100, 100) without a window
# manager; the title follows load, To BW, Undo, Save and the zoom; a PNG
# given as the argument and dropped opens with pixquill-batch's pixels;
# Save to x.png writes a PNG that Pillow reads as the image; a JPEG named
# .tga is named as JPEG; Ctrl+Q after a save exits with status 0. Runs
# under xvfb-run with XDND_DROP set as well (CTest does that).
. "$(dirname "$0")/helpers/editor.bash"
: "${XDND_DROP:?}"

/usr/bin/convert -size 4000x3000 "tile:$SAMPLE" -depth 8 -type TrueColor "$WORK/big.tga" || fail "convert failed"
# a PNG with straight alpha: premultiplied on the way in, as pixquill-batch does
/usr/bin/convert "$SAMPLE" -alpha set -channel A -fx '0.25 + 0.75 * i / w' +channel -depth 8 \
    "PNG32:$WORK/alpha.png" || fail "convert failed"
/usr/bin/convert "$SAMPLE" -quality 90 "JPEG:$WORK/photo.tga" || fail "convert failed"
batch "$WORK/alpha.png" "$WORK/alpha-batch.tga"

# the position of the main window's inside, "X Y"
place() { inside "$MAIN" | awk '{print $1, $2}'; }

# drop_file PATH: drops PATH on the middle of the main window's toolbar.
drop_file() {
    local x y _w _h
    read -r x y _w _h <<< "$(inside "$MAIN")"
    drop_at $((x + 100)) $((y + 15)) "file://$1"$'\r\n' || fail "the drop of $1 was not taken"
}

# zoom KEY: types a zoom key to the main window.
zoom() { key_in "$MAIN" "$1"; }

# scale_up_2: "Scale Up" by the slider's first factor, 2, and waits for
# its work (the window is refitted at its end).
scale_up_2() {
    press "Scale Up"
    answer "Set Integer Scale" Return
    wait_idle
}

# The checks that hold with and without a window manager; $1 says which.
desktop_checks() {
    local how=$1 at
    echo "$how: a big image"
    # a big image: the window fits the screen with its frame, at every zoom
    start_editor "$WORK/big.tga"
    expect_title "big.tga - pixquill"
    expect_frame_on_screen "$how: big.tga"
    zoom plus
    expect_title "big.tga (200%) - pixquill"
    expect_frame_on_screen "$how: zoom 200%"
    zoom minus
    expect_title "big.tga - pixquill"
    zoom minus
    expect_title "big.tga (50%) - pixquill"
    expect_frame_on_screen "$how: zoom 50%"
    zoom 0
    expect_frame_on_screen "$how: the whole image"
    quit_editor

    # Scale Up that fits keeps the place; one that does not moves only as
    # far as the frame needs; Undo keeps the window where it is
    start_editor "$SAMPLE"
    expect_title "chelsea.tga - pixquill"
    expect_frame_on_screen "$how: chelsea.tga"
    sleep 0.5   # the window manager's frame settles
    at=$(place)
    scale_up_2
    expect_title "chelsea.tga* - pixquill"
    [ "$(place)" = "$at" ] || fail "$how: Scale Up moved the window from $at to $(place)"
    scale_up_2
    expect_frame_on_screen "$how: Scale Up past the screen"
    at=$(place)
    press Undo
    expect_frame_on_screen "$how: Undo"
    inside_width_is() { [ "$(inside "$MAIN" | awk '{print $3}')" = "$1" ]; }
    poll "$WAIT" inside_width_is 912 || fail "$how: Undo left $(inside "$MAIN")"
    [ "$(place)" = "$at" ] || fail "$how: Undo moved the window from $at to $(place)"
    press Undo   # the Undo image again: the 1804 x 1200 one
    press Undo
    expect_title "chelsea.tga* - pixquill"
    quit_editor

    # the title through To BW, Undo, Save and +; Save as x.png writes a PNG,
    # then Ctrl+Q ends the editor with status 0
    start_editor "$SAMPLE"
    expect_title "chelsea.tga - pixquill"
    press "To BW"
    expect_title "chelsea.tga* - pixquill"
    press Undo
    expect_title "chelsea.tga - pixquill"
    press Save
    answer_input "x.png"
    wait_file "$WORK/x.png"
    expect_title "x.png - pixquill"
    zoom plus
    expect_title "x.png (200%) - pixquill"
    /usr/bin/python3 - "$WORK/x.png" "$SAMPLE" <<'PY' || fail "$how: x.png is not the image"
import sys
from PIL import Image
png = Image.open(sys.argv[1])
assert png.format == "PNG", png.format
assert png.convert("RGBA").tobytes() == Image.open(sys.argv[2]).convert("RGBA").tobytes()
PY
    key_in "$MAIN" ctrl+q
    expect_exit
    rm -f "$WORK/x.png"

    echo "$how: a PNG as the argument and dropped"
    # a PNG as the argument and dropped: pixquill-batch's pixels, saved as TGA
    start_editor "$WORK/alpha.png"
    expect_title "alpha.png - pixquill"
    press Save
    answer_input "from-argument.tga"
    wait_file "$WORK/from-argument.tga"
    same_file "$WORK/from-argument.tga" "$WORK/alpha-batch.tga"
    drop_file "$WORK/big.tga"
    expect_title "big.tga - pixquill"
    drop_file "$WORK/alpha.png"
    expect_title "alpha.png - pixquill"
    expect_frame_on_screen "$how: the dropped PNG"
    press Save
    answer_input "from-drop.tga"
    wait_file "$WORK/from-drop.tga"
    same_file "$WORK/from-drop.tga" "$WORK/alpha-batch.tga"
    quit_editor
    rm -f "$WORK/from-argument.tga" "$WORK/from-drop.tga"

    # a JPEG named .tga is named as a JPEG
    start_editor "$WORK/photo.tga"
    dismiss_alert Error
    output_is 'Error trying to set image!\nphoto.tga: a JPEG file; pixquill reads TGA, PNG and netpbm images\n'
    expect_title "pixquill"
    quit_editor
}

# without a window manager: small images keep their exact windows at (100, 100)
start_editor "$SAMPLE"
expect_main "100 100 461 390"
scale_up_2
expect_main "100 100 912 670"
press Undo
expect_main "100 100 461 390"
quit_editor
desktop_checks "no window manager"

start_window_manager
desktop_checks "openbox"
echo PASS
