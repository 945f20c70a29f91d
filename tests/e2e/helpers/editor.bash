# Helpers for the end-to-end tests: start the real pixquill under the X
# server that xvfb-run gave us, find its windows with xdotool, press its
# buttons and keys, and wait for what should follow. No window manager runs
# unless a script starts one (start_window_manager, openbox), so windows are
# where the program puts them and the keyboard follows the pointer;
# close_window (PIXQUILL_CLOSE_WINDOW) closes a window as a window manager's
# close button would. Sourced by tests/e2e/*.sh; needs PIXQUILL,
# PIXQUILL_BATCH, PIXQUILL_SOURCE_DIR, PIXQUILL_CLOSE_WINDOW and
# TOOLBAR_PLACES (the centres of the toolbar's buttons).
#
# A script may set, after sourcing this file:
#   EDITOR_UNDER=(COMMAND ARGS...)  start the editor under that command
#                                   (use_valgrind sets memcheck)
#   WAIT=SECONDS                    how long to wait for a window (10)
#   PAUSE=SECONDS                   a pause after each click and drag step (0)

set -u
: "${PIXQUILL:?}" "${PIXQUILL_BATCH:?}" "${PIXQUILL_SOURCE_DIR:?}" "${PIXQUILL_CLOSE_WINDOW:?}" "${TOOLBAR_PLACES:?}"
SAMPLE="$PIXQUILL_SOURCE_DIR/samples/chelsea.tga"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pixquill-e2e.XXXXXX")
export HOME="$WORK"   # the file chooser keeps its preferences there
cd "$WORK" || exit 1
PID=""
MAIN=""
EDITOR_UNDER=()
WAIT=10
PAUSE=0
VALGRIND_LOG=""

WM_PID=""
# How deep below the root the programs' top-level windows are: 1, or 2 once
# a window manager has put them into its frames.
TOP_DEPTH=1

cleanup() {
    if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; fi
    if [ -n "$WM_PID" ]; then kill "$WM_PID" 2>/dev/null; wait "$WM_PID" 2>/dev/null; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$WORK/stdout" ]; then echo "--- editor output:" >&2; cat "$WORK/stdout" >&2; echo >&2; fi
    if [ -s "$WORK/stderr" ]; then echo "--- editor standard error:" >&2; cat "$WORK/stderr" >&2; echo >&2; fi
    if [ -n "$VALGRIND_LOG" ] && [ -f "$VALGRIND_LOG" ]; then
        echo "--- memcheck:" >&2; cat "$VALGRIND_LOG" >&2
        echo "--- display ${DISPLAY:-none}: $(xdpyinfo >/dev/null 2>&1 && echo answers || echo does not answer)" >&2
    fi
    exit 1
}

# skip REASON: a part of the test that cannot run on this machine. The rest
# goes on; pass then ends the test with status 77, which ctest reports as
# skipped, after naming every part that did not run.
SKIPPED=()
skip() {
    echo "SKIP: $*"
    SKIPPED+=("$*")
}

# pass: the end of a test whose checks all held: PASS, or status 77 when a
# part was skipped.
pass() {
    if [ "${#SKIPPED[@]}" -gt 0 ]; then
        echo "PASS of everything but ${#SKIPPED[@]} part(s) skipped:"
        printf 'SKIP: %s\n' "${SKIPPED[@]}"
        exit 77
    fi
    echo PASS
}

# poll SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds.
poll() {
    local tries=$(( $1 * 20 )); shift
    while [ "$tries" -gt 0 ]; do
        "$@" && return 0
        sleep 0.05
        tries=$((tries - 1))
    done
    return 1
}

# use_valgrind SUPPRESSIONS: the editor is started under valgrind's memcheck
# (exit status 99 on an error, definitely lost blocks counted as errors, its
# log in $WORK/valgrind.log), and the waits are longer, since it runs slowly.
use_valgrind() {
    VALGRIND_LOG="$WORK/valgrind.log"
    EDITOR_UNDER=(valgrind --tool=memcheck --error-exitcode=99 --leak-check=full
                  --errors-for-leak-kinds=definite --track-origins=yes --suppressions="$1"
                  --log-file="$VALGRIND_LOG")
    WAIT=180  # a loaded machine starves memcheck: slow, not stuck
    PAUSE=0.3
}

# start_editor ARGS...: starts pixquill in $WORK (under EDITOR_UNDER), its
# output in $WORK/stdout (the lines it prints) and $WORK/stderr (the details
# of failures), and waits for its main window (MAIN). On a busy machine a
# freshly started X server may turn the first connection away: the editor is
# then started again, up to three times.
start_editor() {
    local attempt
    for attempt in 1 2 3; do
        MAIN=""
        "${EDITOR_UNDER[@]}" "$PIXQUILL" "$@" > "$WORK/stdout" 2> "$WORK/stderr" &
        PID=$!
        poll "$WAIT" main_or_gone || fail "no main window appeared"
        [ -n "$MAIN" ] && return 0
        # its status is its failure to start (under set -e too)
        wait "$PID" 2>/dev/null || true
        PID=""
        grep -q "Can't open display" "$WORK/stderr" || fail "the editor ended before showing its window"
        echo "retry: the display turned the editor away (attempt $attempt): $(head -n 1 "$WORK/stderr");" \
            "the display $(xdpyinfo >/dev/null 2>&1 && echo answers || echo does not answer) now" >&2
        sleep 1
    done
    fail "the editor could not connect to the display"
}

main_or_gone() { find_main || gone; }

# The main window is the editor's window of class pixquill (an alert may be
# shown beside it from the start).
find_main() {
    MAIN=$(xdotool search --onlyvisible --maxdepth "$TOP_DEPTH" --pid "$PID" --classname '^pixquill$' 2>/dev/null | head -1)
    [ -n "$MAIN" ]
}

# geometry WINDOW: prints "X Y W H".
geometry() {
    xdotool getwindowgeometry --shell "$1" 2>/dev/null |
        awk -F= '/^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}'
}

main_is() { [ "$(geometry "$MAIN")" = "$1" ]; }

# expect_main "X Y W H": waits until the main window has that geometry.
expect_main() {
    poll "$WAIT" main_is "$1" || fail "main window is $(geometry "$MAIN"), expected $1"
}

# The visible top-level windows of the editor other than the main window.
dialogs() {
    xdotool search --onlyvisible --maxdepth "$TOP_DEPTH" --pid "$PID" 2>/dev/null | grep -vx "$MAIN"
}

has_dialog() { [ -n "$(dialogs)" ]; }
no_dialog() { [ -z "$(dialogs)" ]; }

# wait_dialog [TITLE]: waits for a dialog (with that title, when given) and
# sets DIALOG to its window id.
DIALOG=""
dialog_titled() {
    local w
    for w in $(dialogs); do
        if [ -z "$WANTED_TITLE" ] || [ "$(xdotool getwindowname "$w")" = "$WANTED_TITLE" ]; then
            DIALOG=$w
            return 0
        fi
    done
    return 1
}
wait_dialog() {
    WANTED_TITLE="${1-}"
    poll "$WAIT" dialog_titled || fail "no dialog ${WANTED_TITLE:+\"$WANTED_TITLE\" }appeared"
}

# point_at_dialog: moves the pointer over the middle of DIALOG, so that the
# keys go there.
point_at_dialog() {
    local _x _y w h
    read -r _x _y w h <<< "$(geometry "$DIALOG")"
    xdotool mousemove --window "$DIALOG" $((w / 2)) $((h / 2))
}

# choose_file NAME: answers the open "Pick a targa file" chooser with the
# file NAME of $WORK (the directory it shows, since the editor runs there)
# and waits until the chooser is gone (an alert may follow it). A whole path
# would be fought by the chooser's completion as it is typed.
choose_file() {
    wait_dialog "Pick a targa file"
    local d=$DIALOG
    point_at_dialog
    key End shift+Home BackSpace   # the field starts with the directory
    type_text "$1"
    key shift+End Delete           # what the completion added
    key Return
    poll "$WAIT" not_shown "$d" || fail "the chooser stayed open"
}

wait_no_dialog() { poll "$WAIT" no_dialog || fail "a dialog stayed open"; }

shown() { xdotool search --onlyvisible --maxdepth "$TOP_DEPTH" --pid "$PID" 2>/dev/null | grep -qx "$1"; }
not_shown() { ! shown "$1"; }

# answer TITLE KEYS...: waits for the dialog TITLE, presses KEYS over it and
# waits until that dialog is gone (another may follow it).
answer() {
    wait_dialog "$1"
    local d=$DIALOG
    shift
    point_at_dialog
    key "$@"
    poll "$WAIT" not_shown "$d" || fail "the dialog \"$WANTED_TITLE\" stayed open"
}

# dismiss_alert TITLE: an alert titled TITLE ("Error" or "Warning") is shown;
# Escape closes it.
dismiss_alert() { answer "$1" Escape; }

# The question about unsaved changes and its answers (their letters).
QUESTION="Unsaved changes"

# close_main: closes the main window as a window manager's close button does.
# A command just pressed may not have started yet: its work is given half a
# second to show and then awaited, so that the close meets the question it
# is meant to (a close during work asks about the work instead).
close_main() {
    local i
    for i in 1 2 3 4 5 6 7 8 9 10; do working && break; sleep 0.05; done
    wait_idle
    "$PIXQUILL_CLOSE_WINDOW" "$MAIN" || fail "close_window failed"
}

gone() { ! kill -0 "$PID" 2>/dev/null; }

# expect_exit: the editor ends after a normal close, with status 0 (under
# memcheck: and no error).
expect_exit() {
    poll "$WAIT" gone || fail "the editor did not end"
    local status=0
    wait "$PID" || status=$?
    PID=""
    if [ -n "$VALGRIND_LOG" ]; then
        [ "$status" -ne 99 ] || fail "memcheck found errors"
        grep -q "ERROR SUMMARY: 0 errors" "$VALGRIND_LOG" || fail "memcheck found errors"
    fi
    [ "$status" -eq 0 ] || fail "exit status $status"
}

# expect_running: a moment later the editor still runs, its main window shown
# and no dialog open.
expect_running() {
    sleep 0.5
    kill -0 "$PID" 2>/dev/null || fail "the editor ended"
    shown "$MAIN" || fail "the main window is gone"
    no_dialog || fail "a dialog is open: $(for w in $(dialogs); do xdotool getwindowname "$w"; done)"
}

# output_is TEXT: the editor's output so far is exactly TEXT (printf format).
# shellcheck disable=SC2059
output_is() { printf "$1" | cmp -s - "$WORK/stdout" || fail "output is '$(cat "$WORK/stdout")'"; }

# working: a command's work is under way (the main window carries
# _PIXQUILL_WORKING); wait_idle waits for its end.
working() { xprop -id "$MAIN" _PIXQUILL_WORKING 2>/dev/null | grep -q "= 1"; }
idle() { ! working; }
wait_idle() { poll "$WAIT" idle || fail "the editor stayed at work"; }

# commands: how many toolbar commands the editor has taken (the main
# window's _PIXQUILL_COMMANDS; 0 before the first).
commands() {
    local n
    n=$(xprop -id "$MAIN" _PIXQUILL_COMMANDS 2>/dev/null | sed -n 's/.*= //p')
    echo "${n:-0}"
}
commands_above() { [ "$(commands)" -gt "$1" ]; }

# press LABEL: clicks the centre of the toolbar button with that label, as
# the editor's table places it ($TOOLBAR_PLACES tells), once the work of the
# command before has ended (its buttons are inactive until then), and waits
# until the editor has taken the command: a loaded machine may handle the
# click after the next look at the editor, which would then find it idle.
press() {
    wait_idle
    local at before
    at=$("$TOOLBAR_PLACES" "$1") || fail "no button $1"
    before=$(commands)
    # shellcheck disable=SC2086
    click_in "$MAIN" $at
    poll "$WAIT" commands_above "$before" && return 0
    # the click met the inactive buttons of work that began just before it:
    # once that has ended, the click is given again
    wait_idle
    no_dialog || fail "the editor did not take the click on $1"
    echo "retry: the click on $1 was not taken" >&2
    # shellcheck disable=SC2086
    click_in "$MAIN" $at
    poll "$WAIT" commands_above "$before" || fail "the editor did not take the click on $1"
}

# drop_at X Y URI_LIST: drops the text/uri-list URI_LIST (XDND_DROP) at
# (X, Y) of the main window, once the work under way has ended (a drop during
# work is refused).
drop_at() {
    : "${XDND_DROP:?}"
    wait_idle
    "$XDND_DROP" "$MAIN" "$1" "$2" "$3"
}

# click_in WINDOW X Y: clicks at (X, Y) of WINDOW.
click_in() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep "$PAUSE"
}

# drag_in WINDOW X0 Y0 X1 Y1: presses at one point of WINDOW and releases at
# the other.
drag_in() {
    xdotool mousemove --window "$1" "$2" "$3" mousedown 1 sleep "$PAUSE" \
        mousemove --window "$1" "$4" "$5" sleep "$PAUSE" mouseup 1
    sleep "$PAUSE"
}

# key KEYS...: types keys to the window under the pointer, once the work
# under way has ended or a dialog other than its progress window asks.
asking() {
    local w
    for w in $(dialogs); do [ "$(xdotool getwindowname "$w")" != "Progress" ] && return 0; done
    return 1
}
idle_or_asking() { idle || asking; }
key() {
    poll "$WAIT" idle_or_asking || fail "the editor stayed at work"
    xdotool key --delay 20 "$@"
}
# key_now KEYS...: types keys at once, work or not (Escape to stop it).
key_now() { xdotool key --delay 20 "$@"; }

# key_in WINDOW KEYS...: moves the pointer into WINDOW, so that the keys go
# there, and types them.
key_in() {
    xdotool mousemove --window "$1" 3 3 || return 1
    shift
    key "$@"
}

# type_text TEXT: types TEXT into the focused field.
type_text() { xdotool type --delay 10 "$1"; }

# drag X0 Y0 X1 Y1: presses at one point of the image and releases at the
# other (image coordinates; the view is at (5, 60) in the main window).
drag() { drag_in "$MAIN" $((5 + $1)) $((60 + $2)) $((5 + $3)) $((60 + $4)); }

# answer_input TEXT: waits for the text input dialog, replaces its text
# (empty TEXT keeps the default), confirms with Enter and waits until the
# dialog is gone (a question or an alert may follow it).
answer_input() {
    wait_dialog ""
    local d=$DIALOG
    if [ -n "$1" ]; then
        key End shift+Home BackSpace
        type_text "$1"
    fi
    key Return
    poll "$WAIT" not_shown "$d" || fail "the text input stayed open"
}

wait_file() { poll 20 test -s "$1" || fail "$1 was not written"; }

# same_file A B: fails unless both files hold the same bytes.
same_file() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }

# batch ARGS...: runs pixquill-batch, failing the test when it fails.
batch() { "$PIXQUILL_BATCH" "$@" || fail "pixquill-batch $* failed"; }

# quit_editor: ends the editor (no window manager can close it) and waits.
quit_editor() { kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=""; }

# start_window_manager: starts openbox on the display and waits until it
# manages it; the windows then get frames, title bars and focus from it.
# Ends the test as skipped (status 77) where openbox is not installed.
start_window_manager() {
    command -v openbox >/dev/null || { echo "SKIP: openbox is not installed"; exit 77; }
    wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
    wm_ready_or_gone() { wm_ready || ! kill -0 "$WM_PID" 2>/dev/null; }
    local attempt
    # as for the editor, a busy X server may turn the first connection away
    for attempt in 1 2 3; do
        openbox --sm-disable > "$WORK/openbox.log" 2>&1 &
        WM_PID=$!
        poll 10 wm_ready_or_gone
        wm_ready && break
        wait "$WM_PID" 2>/dev/null
        WM_PID=""
        echo "the display turned openbox away (attempt $attempt)" >&2
        sleep 1
    done
    wm_ready || fail "openbox did not start: $(cat "$WORK/openbox.log")"
    TOP_DEPTH=2
}

# inside WINDOW: prints "X Y W H" of the window's inside, X and Y on the
# screen (under a window manager the window lies inside its frame).
inside() {
    xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4}
        /^ *Width:/{w=$2} /^ *Height:/{h=$2} END{print x, y, w, h}'
}

# frame_sides WINDOW: prints "LEFT RIGHT TOP BOTTOM" of its frame (0 0 0 0
# without a window manager).
frame_sides() {
    local e
    e=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ',')
    echo "${e:-0 0 0 0}"
}

# screen_size: prints "W H" of the screen.
screen_size() { xdpyinfo | awk '/dimensions:/{split($2, d, "x"); print d[1], d[2]}'; }

# frame_on_screen WINDOW: the whole frame, title bar included, lies on the screen.
frame_on_screen() {
    local x y w h l r t b sw sh
    read -r x y w h <<< "$(inside "$1")"
    read -r l r t b <<< "$(frame_sides "$1")"
    read -r sw sh <<< "$(screen_size)"
    [ -n "$x" ] && [ $((x - l)) -ge 0 ] && [ $((y - t)) -ge 0 ] &&
        [ $((x + w + r)) -le "$sw" ] && [ $((y + h + b)) -le "$sh" ]
}

# expect_frame_on_screen: waits until the main window's frame is on the screen.
expect_frame_on_screen() {
    poll "$WAIT" frame_on_screen "$MAIN" ||
        fail "${1:+$1: }the frame goes off the screen: inside $(inside "$MAIN"), frame $(frame_sides "$MAIN")"
}

# title_is WINDOW TITLE; expect_title TITLE: the main window's title.
title_is() { [ "$(xdotool getwindowname "$1" 2>/dev/null)" = "$2" ]; }
expect_title() {
    poll "$WAIT" title_is "$MAIN" "$1" || fail "the title is '$(xdotool getwindowname "$MAIN")', expected '$1'"
}
