# Helpers for the end-to-end tests: start the real pixquill under the X
# server that xvfb-run gave us, find its windows with xdotool, press its
# buttons and keys, and wait for what should follow. No window manager runs,
# so windows are where the program puts them and the keyboard follows the
# pointer; close_window (PIXQUILL_CLOSE_WINDOW) closes a window as a window
# manager's close button would. Sourced by tests/e2e/*.sh; needs PIXQUILL,
# PIXQUILL_BATCH, PIXQUILL_SOURCE_DIR and PIXQUILL_CLOSE_WINDOW.

set -u
: "${PIXQUILL:?}" "${PIXQUILL_BATCH:?}" "${PIXQUILL_SOURCE_DIR:?}" "${PIXQUILL_CLOSE_WINDOW:?}"
SAMPLE="$PIXQUILL_SOURCE_DIR/samples/chelsea.tga"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pixquill-e2e.XXXXXX")
export HOME="$WORK"   # the file chooser keeps its preferences there
cd "$WORK" || exit 1
PID=""
MAIN=""

cleanup() {
    if [ -n "$PID" ] && kill -0 "$PID" 2>/dev/null; then kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    if [ -f "$WORK/stdout" ]; then echo "--- editor output:" >&2; cat "$WORK/stdout" >&2; echo >&2; fi
    if [ -s "$WORK/stderr" ]; then echo "--- editor standard error:" >&2; cat "$WORK/stderr" >&2; echo >&2; fi
    exit 1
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

# start_editor ARGS...: starts pixquill in $WORK, its output in $WORK/stdout
# (the lines it prints) and $WORK/stderr (the details of failures), and waits
# for its main window (MAIN).
start_editor() {
    "$PIXQUILL" "$@" > "$WORK/stdout" 2> "$WORK/stderr" &
    PID=$!
    poll 10 find_main || fail "no main window appeared"
}

# The main window is the editor's window of class pixquill (an alert may be
# shown beside it from the start).
find_main() {
    MAIN=$(xdotool search --onlyvisible --maxdepth 1 --pid "$PID" --classname '^pixquill$' 2>/dev/null | head -1)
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
    poll 10 main_is "$1" || fail "main window is $(geometry "$MAIN"), expected $1"
}

# The visible top-level windows of the editor other than the main window.
dialogs() {
    xdotool search --onlyvisible --maxdepth 1 --pid "$PID" 2>/dev/null | grep -vx "$MAIN"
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
    poll 10 dialog_titled || fail "no dialog ${WANTED_TITLE:+\"$WANTED_TITLE\" }appeared"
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
    poll 10 not_shown "$d" || fail "the chooser stayed open"
}

wait_no_dialog() { poll 10 no_dialog || fail "a dialog stayed open"; }

shown() { xdotool search --onlyvisible --maxdepth 1 --pid "$PID" 2>/dev/null | grep -qx "$1"; }
not_shown() { ! shown "$1"; }

# answer TITLE KEYS...: waits for the dialog TITLE, presses KEYS over it and
# waits until that dialog is gone (another may follow it).
answer() {
    wait_dialog "$1"
    local d=$DIALOG
    shift
    point_at_dialog
    key "$@"
    poll 10 not_shown "$d" || fail "the dialog \"$WANTED_TITLE\" stayed open"
}

# dismiss_alert TITLE: an alert titled TITLE ("Error" or "Warning") is shown;
# Escape closes it.
dismiss_alert() { answer "$1" Escape; }

# The question about unsaved changes and its answers (their letters).
QUESTION="Unsaved changes"

# close_main: closes the main window as a window manager's close button does.
close_main() { "$PIXQUILL_CLOSE_WINDOW" "$MAIN" || fail "close_window failed"; }

gone() { ! kill -0 "$PID" 2>/dev/null; }

# expect_exit: the editor ends, with status 1.
expect_exit() {
    poll 10 gone || fail "the editor did not end"
    local status=0
    wait "$PID" || status=$?
    PID=""
    [ "$status" -eq 1 ] || fail "exit status $status"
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

# press LABEL: clicks the toolbar button with that label.
press() {
    local at
    case "$1" in
        Save) at="45 40" ;;
        load) at="45 15" ;;
        "To BW") at="130 15" ;;
        "Paint Image") at="130 40" ;;
        "Scale Up") at="215 15" ;;
        "Scale Down") at="215 40" ;;
        "Reduce Red") at="305 15" ;;
        Undo) at="305 40" ;;
        *) fail "no button $1" ;;
    esac
    # shellcheck disable=SC2086
    xdotool mousemove --window "$MAIN" $at click 1
}

# key KEYS...: types keys to the window under the pointer.
key() { xdotool key --delay 20 "$@"; }

# type_text TEXT: types TEXT into the focused field.
type_text() { xdotool type --delay 10 "$1"; }

# drag X0 Y0 X1 Y1: presses at one point of the image and releases at the
# other (image coordinates; the view is at (5, 60) in the main window).
drag() {
    xdotool mousemove --window "$MAIN" $((5 + $1)) $((60 + $2)) mousedown 1
    xdotool mousemove --window "$MAIN" $((5 + $3)) $((60 + $4)) mouseup 1
}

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
    poll 10 not_shown "$d" || fail "the text input stayed open"
}

wait_file() { poll 20 test -s "$1" || fail "$1 was not written"; }

# same_file A B: fails unless both files hold the same bytes.
same_file() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }

# batch ARGS...: runs pixquill-batch, failing the test when it fails.
batch() { "$PIXQUILL_BATCH" "$@" || fail "pixquill-batch $* failed"; }

# quit_editor: ends the editor (no window manager can close it) and waits.
quit_editor() { kill "$PID" 2>/dev/null; wait "$PID" 2>/dev/null; PID=""; }
