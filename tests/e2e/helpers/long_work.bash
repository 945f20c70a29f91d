# The editor stays alive during long work: Scale Up 15 of 2000 x 2000 and
# Paint Image of 8000 x 8000 show their progress in the title and in the
# progress window, the view redraws while covered and uncovered, Cancel and
# Escape stop the work within 0.5 s (a generous bound: the kernels look
# every few dozen rows), and the image, the title and Undo are as before;
# finished work leaves what it always did. Sourced by long_work.sh (no
# window manager) and long_work_openbox.sh, after editor.bash.

. "$(dirname "${BASH_SOURCE[0]}")/stop_work.bash"

[ -x /usr/bin/convert ] || { echo "SKIP: ImageMagick's convert is not installed"; exit 77; }
# the result of Scale Up 15 alone takes 3.6 GB
avail=$(awk '/MemAvailable/{print $2}' /proc/meminfo)
[ "$avail" -gt 8000000 ] || { echo "SKIP: fewer than 8 GB of memory available"; exit 77; }

/usr/bin/convert "$SAMPLE" -resize '2000x2000!' -depth 8 "$WORK/big.tga" || fail "convert failed"
batch "$WORK/big.tga" "$WORK/expected.tga"
batch "$WORK/big.tga" --to-bw "$WORK/expected-bw.tga"
batch "$WORK/big.tga" --scale-up 4 "$WORK/huge.tga"

# on two cores the work takes long enough to be watched (seconds, not the
# fraction of a second it may take on many)
command -v taskset >/dev/null || { echo "SKIP: taskset is not installed"; exit 77; }
EDITOR_UNDER=(taskset -c 0,1)
export PIXQUILL_FRAME_LOG=1
start_editor "$WORK/big.tga"
# the geometry once the window manager's frame has settled
settled_geometry() {
    local a b
    sleep 3.5  # past the editor's watch of the first frame
    b=$(geometry "$MAIN")
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        sleep 0.5
        a=$b
        b=$(geometry "$MAIN")
        [ "$a" = "$b" ] && break
    done
    echo "$b"
}
# a window manager still framing and moving the window can take a click
# elsewhere: the first command waits for the frame to settle
GEOMETRY=$(settled_geometry)
press "To BW"
# the click may be handled after a first look finds the editor idle: the
# title is waited for
changed_title() {
    TITLE=$(xdotool getwindowname "$MAIN")
    case "$TITLE" in "big.tga*"*" - pixquill") return 0 ;; *) return 1 ;; esac
}
poll "$WAIT" changed_title || fail "the title is '$TITLE'"
wait_idle

frames() { grep -c "frame .* drawn" "$WORK/stderr"; }
title_has_progress() {
    case "$(xdotool getwindowname "$MAIN")" in "${TITLE% - pixquill} - $1 "[0-9]*"% - pixquill") return 0 ;; esac
    return 1
}

# The progress shows, and the view redraws while another window covers it
# and goes (a second editor, on the sample, moved over the view).
expect_alive() {
    poll 10 title_has_progress "$1" || fail "the title showed no progress of $1: '$(xdotool getwindowname "$MAIN")'"
    poll 10 progress_shown || fail "no progress window appeared"
    local before cover_pid cover x y
    "$PIXQUILL" "$SAMPLE" > /dev/null 2>&1 &
    cover_pid=$!
    cover_shown() { cover=$(xdotool search --all --onlyvisible --pid "$cover_pid" --classname '^pixquill$' 2>/dev/null | head -1); [ -n "$cover" ]; }
    poll 10 cover_shown || fail "the covering window did not appear"
    read -r x y _ _ <<< "$(geometry "$MAIN")"
    xdotool windowmove "$cover" "$((x + 20))" "$((y + 80))"
    sleep 0.3
    before=$(frames)
    kill "$cover_pid"
    wait "$cover_pid" 2>/dev/null
    redrawn() { [ "$(frames)" -gt "$before" ]; }
    poll 5 redrawn || fail "the view was not redrawn once uncovered"
    working || fail "$1 ended before the test could stop it"
}

# stop HOW: stops the work and checks that it leaves everything as it was.
stop() {
    stop_work "$1"
    expect_title "$TITLE"
    expect_main "$GEOMETRY"
}

# Scale Up 15 (the slider's right end: dragged there, and the Right key),
# stopped with Cancel
press "Scale Up"
wait_dialog "Set Integer Scale"
sleep 1  # a drag at once may come before the dialog takes it
xdotool mousemove --window "$DIALOG" 52 20 mousedown 1 mousemove --window "$DIALOG" 120 20 \
    mousemove --window "$DIALOG" 199 20 mousemove --window "$DIALOG" 400 20 mouseup 1
# and the keys, for where the drag did not take (the factor stops at 15)
point_at_dialog
key Tab Tab Right Right Right Right Right Right Right Right Right Right Right Right Right
xdotool mousemove --window "$DIALOG" 150 62 click 1  # "Scale"
expect_alive "Scale Up"
stop Cancel
press Save
answer_input "bw.tga"
wait_file "$WORK/bw.tga"
same_file "$WORK/bw.tga" "$WORK/expected-bw.tga"
press Undo
press Save
answer_input "undone.tga"
wait_file "$WORK/undone.tga"
same_file "$WORK/undone.tga" "$WORK/expected.tga"

# Paint Image (strokes) of 8000 x 8000, stopped with Escape
press load
choose_file huge.tga
wait_idle
TITLE="huge.tga - pixquill"
expect_title "$TITLE"
press "Paint Image"
wait_dialog "Configure Painter"
xdotool mousemove --window "$DIALOG" 220 50 click 1  # "Stroked"
xdotool mousemove --window "$DIALOG" 190 312 click 1  # "OK"
expect_alive "Paint Image"
stop Escape

# finished work is as ever: Scale Down 2 of it
press "Scale Down"
wait_dialog "Set Integer Scale"
key Return
wait_idle
expect_title "huge.tga* - pixquill"
press Save
answer_input "down.tga"
wait_file "$WORK/down.tga"
batch "$WORK/huge.tga" --scale-down 2 "$WORK/expected-down.tga"
same_file "$WORK/down.tga" "$WORK/expected-down.tga"
echo PASS
