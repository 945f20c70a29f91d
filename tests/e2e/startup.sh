#!/bin/bash
# Start-up: the window around the sample, of class pixquill with the icon,
# the second argument ignored, three arguments and a cancelled chooser ending
# at once with status 1, --help and --version printing and ending with
# status 0 without a window, and a file that fails still opening the window
# at its minimum size.
. "$(dirname "$0")/helpers/editor.bash"

# one argument: 451 x 300 gives 461 x 390 at (100, 100)
start_editor "$SAMPLE"
expect_main "100 100 461 390"
[ ! -s "$WORK/stdout" ] || fail "a good file printed something"
class=$(xprop -id "$MAIN" WM_CLASS)
[ "$class" = 'WM_CLASS(STRING) = "pixquill", "Pixquill"' ] || fail "the main window's class: $class"
# the icon: 48 x 48 ARGB pixels after its width and height
icon=$(xprop -id "$MAIN" -notype 32c _NET_WM_ICON | tr -d ' ')
case $icon in "_NET_WM_ICON=48,48,"*) ;; *) fail "no 48 x 48 window icon: ${icon:0:60}" ;; esac
[ "$(echo "$icon" | tr ',' '\n' | wc -l)" -eq $((2 + 48 * 48)) ] || fail "the icon is not 48 x 48 pixels"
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

# --help and --version: their text, status 0, no window, no display needed
for option in --help --version; do
    for display in "$DISPLAY" ""; do
        DISPLAY=$display timeout 10 "$PIXQUILL" "$option" > "$WORK/stdout" 2> "$WORK/stderr" &
        PID=$!
        sleep 0.3
        xdotool search --onlyvisible --maxdepth 1 --pid "$PID" 2>/dev/null | grep -q . && fail "$option opened a window"
        status=0
        wait "$PID" || status=$?
        PID=""
        [ "$status" -eq 0 ] || fail "exit status $status for $option"
        [ ! -s "$WORK/stderr" ] || fail "$option wrote on standard error: $(cat "$WORK/stderr")"
    done
done
version=$("$PIXQUILL" --version)
case $version in "pixquill "[0-9]*) ;; *) fail "--version printed '$version'" ;; esac
"$PIXQUILL" --help | grep -q '^Usage: pixquill \[FILE\]$' || fail "--help printed no usage line"
"$PIXQUILL" --help | grep -q -- '--version' || fail "--help does not name --version"
# an argument that only looks like an option is a file name, as before
start_editor --helpme
dismiss_alert Error
output_is 'Error trying to set image!\ncannot open file\n'
quit_editor

# a file that cannot be read: the two lines, and the window at 355 x 390
# (standard output holds the two lines exactly; the reason in detail goes to
# standard error)
"$PIXQUILL" "$WORK/missing.tga" > "$WORK/stdout" 2> "$WORK/stderr" &
PID=$!
poll 10 find_main || fail "no main window appeared"
expect_main "100 100 355 390"
printf 'Error trying to set image!\ncannot open file\n' | cmp -s - "$WORK/stdout" || fail "wrong failure lines"
grep -qx "pixquill: $WORK/missing.tga: No such file or directory" "$WORK/stderr" || fail "no reason on standard error"
dismiss_alert Error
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
