#!/bin/bash
# Start-up: the window around the sample, the second argument ignored, three
# arguments and a cancelled chooser ending at once with status 1, and a file
# that fails still opening the window at its minimum size.
. "$(dirname "$0")/helpers/editor.bash"

# one argument: 451 x 300 gives 461 x 390 at (100, 100)
start_editor "$SAMPLE"
expect_main "100 100 461 390"
[ ! -s "$WORK/stdout" ] || fail "a good file printed something"
quit_editor

# two arguments: the second is ignored
start_editor "$SAMPLE" "$WORK/ignored.tga"
expect_main "100 100 461 390"
quit_editor

# three or more: status 1 at once, no window, no output
for args in "a b c" "a b c d"; do
    # shellcheck disable=SC2086
    timeout 10 "$PIXQUILL" $args > "$WORK/stdout" 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "exit status $status for arguments $args"
    [ ! -s "$WORK/stdout" ] || fail "output for arguments $args"
done

# a file that cannot be read: the two lines, and the window at 355 x 390
# (standard output holds the two lines exactly; the reason in detail goes to
# standard error)
"$PIXQUILL" "$WORK/missing.tga" > "$WORK/stdout" 2> "$WORK/stderr" &
PID=$!
poll 10 find_main || fail "no main window appeared"
expect_main "100 100 355 390"
printf 'Error trying to set image!\ncannot open file' | cmp -s - "$WORK/stdout" || fail "wrong failure lines"
grep -qx "pixquill: $WORK/missing.tga: No such file or directory" "$WORK/stderr" || fail "no reason on standard error"
quit_editor

# no argument: the chooser asks; cancelling it ends the program with status 1
"$PIXQUILL" > "$WORK/stdout" 2>&1 &
PID=$!
chooser() { [ "$(xdotool search --onlyvisible --maxdepth 1 --pid "$PID" --name '^Pick a targa file$' 2>/dev/null | wc -l)" -eq 1 ]; }
poll 10 chooser || fail "no start-up chooser"
w=$(xdotool search --onlyvisible --maxdepth 1 --pid "$PID" --name '^Pick a targa file$' | head -1)
read -r _ _ cw ch <<< "$(geometry "$w")"
xdotool mousemove --window "$w" $((cw / 2)) $((ch / 2))
key Escape
gone() { ! kill -0 "$PID" 2>/dev/null; }
poll 10 gone || fail "the program did not end when the chooser was cancelled"
wait "$PID"
status=$?
PID=""
[ "$status" -eq 1 ] || fail "exit status $status after a cancelled chooser"
echo PASS
