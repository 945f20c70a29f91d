#!/bin/bash
# A file slow to load, named on the command line: the editor shows at once
# (empty) and loads it as "load" does, its progress in the title ("Load N%
# - pixquill") and in the progress window. Cancel leaves the editor empty
# and alive, with nothing asked on closing; a load left to run shows the
# image, and the file named again opens as ever.
# ctest: cost 20
. "$(dirname "$0")/helpers/editor.bash"
. "$(dirname "$0")/helpers/stop_work.bash"
[ -x /usr/bin/convert ] || { echo "SKIP: ImageMagick's convert is not installed"; exit 77; }
command -v taskset >/dev/null || { echo "SKIP: taskset is not installed"; exit 77; }
avail=$(awk '/MemAvailable/{print $2}' /proc/meminfo)
[ "$avail" -gt 3000000 ] || { echo "SKIP: fewer than 3 GB of memory available"; exit 77; }

/usr/bin/convert "$SAMPLE" -resize '2000x2000!' -depth 8 small.tga || fail "convert failed"
# 12000 x 12000: its PNG takes more than a second to decode on one processor
batch small.tga --scale-up 6 huge.png

load_title() { case "$(xdotool getwindowname "$MAIN")" in "Load "[0-9]*"% - pixquill") return 0 ;; esac; return 1; }

# on one processor, shared with two busy loops, so that the load outlasts
# the second before its progress shows on a fast machine too
EDITOR_UNDER=(taskset -c 0)
taskset -c 0 timeout 60 sh -c 'while :; do :; done' &
HOG1=$!
taskset -c 0 timeout 60 sh -c 'while :; do :; done' &
HOG2=$!
# stopped: Cancel in the progress window
start_editor huge.png
poll 20 progress_shown || fail "no progress window appeared"
poll 5 load_title || fail "the title is '$(xdotool getwindowname "$MAIN")'"
working || fail "the load ended before the test could stop it"
pw=$(progress_window)
xdotool mousemove --window "$pw" 150 70 click 1
poll 5 idle || fail "Cancel did not stop the load"
poll 5 no_dialog || fail "a window stayed after Cancel: $(for w in $(dialogs); do xdotool getwindowname "$w"; done)"
expect_title "pixquill"
[ -s stdout ] && fail "the stopped load printed: $(cat stdout)"
close_main  # nothing to lose: nothing asked
expect_exit
kill "$HOG1" "$HOG2" 2>/dev/null
wait "$HOG1" "$HOG2" 2>/dev/null

# left to run: the image
start_editor huge.png
wait_idle
expect_title "huge.png - pixquill"
press Save
answer_input "saved.tga"
wait_idle
batch huge.png expected.tga
same_file saved.tga expected.tga
close_main
expect_exit
echo PASS
