#!/bin/bash
# Load and Save of a big image stop on Cancel and on Escape, as operations
# do: the progress window shows Cancel for them, the work ends within a few
# seconds (a generous bound: the readers and writers look every block of
# rows), no alert follows, and the title, the image, Undo and the file that
# the save was to replace are as they were, with nothing left beside it.
# The editor runs under memcheck, which makes a load or a save of a few
# dozen MB take seconds (natively they end before the progress window
# appears) and checks the stopped paths' memory on the way.
# ctest: cost 30
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/helpers/editor.bash"
command -v valgrind >/dev/null || skip "valgrind is not installed"
use_valgrind "$HERE/../valgrind/x11.supp"

# 4000 x 4000 colour-mapped, run-length encoded, a packet a pixel: 32 MB
# of file that the reader takes packet by packet
python3 - <<'EOF' || fail "python3 could not write big.tga"
import struct
w = h = 4000
header = struct.pack('<BBBHHBHHHHBB', 0, 1, 9, 0, 256, 24, 0, 0, w, h, 8, 0)
palette = bytes((i * 7) % 256 for i in range(768))
with open('big.tga', 'wb') as f:
    f.write(header + palette + b'\x00\x05\x00\x09\x00\xf0\x00\x33' * (w * h // 4))
EOF
batch big.tga expected.tga
batch big.tga --to-bw expected-bw.tga
printf 'the old file\n' > out.png
cp out.png old.png

start_editor big.tga
press "To BW"
wait_idle
TITLE="big.tga* - pixquill"
expect_title "$TITLE"

progress_window() {
    local w
    for w in $(dialogs); do [ "$(xdotool getwindowname "$w")" = "Progress" ] && { echo "$w"; return 0; }; done
    return 1
}
progress_shown() { [ -n "$(progress_window)" ]; }
STOP_BOUND=5
# stop HOW: waits for the progress window of the running command, stops
# it (its Cancel button, or Escape over the main window) and checks that it
# ends within STOP_BOUND seconds, without an alert, the title as before.
stop() {
    local t0 t1 pw
    poll 30 progress_shown || fail "no progress window appeared"
    pw=$(progress_window)
    working || fail "the work ended before the test could stop it"
    if [ "$1" = Cancel ]; then
        xdotool mousemove --window "$pw" 150 70
        t0=$(date +%s.%N)
        xdotool click 1
    else
        xdotool mousemove --window "$MAIN" 30 80
        t0=$(date +%s.%N)
        key_now Escape
    fi
    poll 30 idle || fail "$1 did not stop the work"
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" -v bound="$STOP_BOUND" 'BEGIN { exit !(b - a <= bound) }' ||
        fail "$1 took $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }') s to stop the work"
    poll 5 no_dialog || fail "a window stayed after $1: $(for w in $(dialogs); do xdotool getwindowname "$w"; done)"
    expect_title "$TITLE"
}

# a save over a file that is there, stopped: the file keeps its bytes and
# nothing is left beside it
before=$(ls -A | grep -v -e '^stdout$' -e '^stderr$' -e '^valgrind.log$' | sort)
press Save
answer_input "out.png"
answer "Replace file" r
stop Cancel
cmp -s out.png old.png || fail "the stopped save changed out.png"
after=$(ls -A | grep -v -e '^stdout$' -e '^stderr$' -e '^valgrind.log$' | sort)
[ "$before" = "$after" ] || fail "the stopped save left files: $(comm -13 <(echo "$before") <(echo "$after"))"

# a load, stopped with Escape (the changes not saved are discarded for it,
# and stay when it stops)
press load
answer "$QUESTION" d
choose_file big.tga
stop Escape
[ -s stdout ] && fail "a stopped command printed: $(cat stdout)"

# the image and Undo are as before
press Save
answer_input "bw.tga"
wait_idle
same_file bw.tga expected-bw.tga
press Undo
press Save
answer_input "undone.tga"
wait_idle
same_file undone.tga expected.tga
close_main
answer "$QUESTION" d
expect_exit
echo PASS
