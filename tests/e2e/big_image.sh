#!/bin/bash
# A 4000 x 3000 image on a 1920 x 1200 screen: the window fits the screen,
# the wheel (Shift+wheel sideways) scrolls to the far corner, and a box drawn
# there at zoom 1/2 and at zoom 2 gives, after "Reduce Red" and "Save", what
# pixquill-batch --reduce-red writes for the image pixels under the box. The
# window manager may resize that window; a small image then gets exactly its
# usual window, of a fixed size, where the window is.
. "$(dirname "$0")/helpers/editor.bash"

/usr/bin/convert -size 4000x3000 "tile:$SAMPLE" -depth 8 -type TrueColor "$WORK/big.tga" || fail "convert failed"
start_editor "$WORK/big.tga"
read -r ax ay aw ah <<< "$(xdpyinfo | awk '/dimensions:/{split($2, d, "x"); print 0, 0, d[1], d[2]}')"
# no window manager: the work area is the screen, the window is all of it
expect_main "$ax $ay $aw $ah"
# size_hints MIN_W MIN_H MAX_W MAX_H: what the window manager is told
size_hints() {
    local hints
    hints=$(xprop -id "$MAIN" WM_NORMAL_HINTS)
    grep -q "minimum size: $1 by $2" <<< "$hints" && grep -q "maximum size: $3 by $4" <<< "$hints" ||
        fail "size hints are not $1 x $2 to $3 x $4: $hints"
}
size_hints 355 390 "$aw" "$ah"   # the user may resize it

bar=16   # the toolkit's scrollbar thickness
area_w=$((aw - 10 - bar))
area_h=$((ah - 70 - bar))

# far_corner: scrolls as far right and down as the view goes.
far_corner() {
    xdotool mousemove --window "$MAIN" $((5 + area_w / 2)) $((60 + area_h / 2))
    xdotool click --repeat "$1" --delay 2 5
    xdotool keydown shift click --repeat "$1" --delay 2 5 keyup shift
    sleep 0.3
}

# box_at_zoom MUL DIV SCROLL_X SCROLL_Y VX0 VY0 VX1 VY1: drags from one point
# of the view to the other and prints the image pixels under them, for a
# zoom of MUL/DIV scrolled by SCROLL_X, SCROLL_Y screen pixels.
box_at_zoom() {
    local mul=$1 div=$2 sx=$3 sy=$4
    xdotool mousemove --window "$MAIN" $((5 + $5)) $((60 + $6)) mousedown 1 \
        mousemove --window "$MAIN" $((5 + ($5 + $7) / 2)) $((60 + ($6 + $8) / 2)) \
        mousemove --window "$MAIN" $((5 + $7)) $((60 + $8)) mouseup 1
    echo "$(( ($5 + sx) * div / mul )),$(( ($6 + sy) * div / mul )),$(( ($7 + sx) * div / mul )),$(( ($8 + sy) * div / mul ))"
}

reduce_and_save() {
    press "Reduce Red"
    wait_dialog "Set Threshold"
    key Return
    wait_no_dialog
    press Save
    answer_input "$1"
    wait_file "$WORK/$1"
}

# zoom 1/2: 2000 x 1500 shown, both scrollbars
xdotool mousemove --window "$MAIN" 400 400
key minus
far_corner 60
rect=$(box_at_zoom 1 2 $((2000 - area_w)) $((1500 - area_h)) $((area_w - 300)) $((area_h - 250)) $((area_w - 60)) $((area_h - 40)))
reduce_and_save half.tga
batch "$WORK/big.tga" --reduce-red "$rect,0.5" "$WORK/expected-half.tga"
same_file "$WORK/half.tga" "$WORK/expected-half.tga"
batch "$WORK/big.tga" "$WORK/plain.tga"
cmp -s "$WORK/half.tga" "$WORK/plain.tga" && fail "the box at zoom 1/2 reduced no red"

# Undo, then zoom 2 (actual pixels, then one step in): 8000 x 6000 shown
press Undo
xdotool mousemove --window "$MAIN" 400 400
key 1 plus
far_corner 150
rect=$(box_at_zoom 2 1 $((8000 - area_w)) $((6000 - area_h)) $((area_w - 700)) $((area_h - 500)) $((area_w - 41)) $((area_h - 33)))
reduce_and_save double.tga
batch "$WORK/big.tga" --reduce-red "$rect,0.5" "$WORK/expected-double.tga"
same_file "$WORK/double.tga" "$WORK/expected-double.tga"
cmp -s "$WORK/double.tga" "$WORK/plain.tga" && fail "the box at zoom 2 reduced no red"

# a small image: the window keeps its place and gets exactly 461 x 390
press load
cp "$SAMPLE" "$WORK/small.tga"
choose_file small.tga
expect_main "$ax $ay 461 390"
size_hints 461 390 461 390
echo PASS
