# Helpers for stopping the editor's long work as a user does: its progress
# window found, its Cancel button clicked or Escape pressed, the time to stop
# bounded. Sourced after editor.bash.

progress_window() {
    local w
    for w in $(dialogs); do [ "$(xdotool getwindowname "$w")" = "Progress" ] && { echo "$w"; return 0; }; done
    return 1
}
progress_shown() { [ -n "$(progress_window)" ]; }

# The bound on stopping: 0.5 s; under the sanitizers (scripts/test.sh sets
# ASAN_OPTIONS for that tree) 2 s, as their allocator alone takes a good
# part of a second to release the gigabytes that big work holds.
STOP_BOUND=0.5
[ -n "${ASAN_OPTIONS-}" ] && STOP_BOUND=2

# stop_work HOW: stops the running work (HOW Cancel: the progress window's
# button; Escape: the key over the main window) and checks that it ends
# within STOP_BOUND seconds and that no window stays.
stop_work() {
    local t0 t1 pw
    pw=$(progress_window)
    if [ "$1" = Cancel ]; then
        xdotool mousemove --window "$pw" 150 70
        t0=$(date +%s.%N)
        xdotool click 1
    else
        xdotool mousemove --window "$MAIN" 200 200
        t0=$(date +%s.%N)
        key_now Escape
    fi
    poll 5 idle || fail "$1 did not stop the work"
    t1=$(date +%s.%N)
    awk -v a="$t0" -v b="$t1" -v bound="$STOP_BOUND" 'BEGIN { exit !(b - a <= bound) }' ||
        fail "$1 took $(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }') s to stop the work"
    poll 5 no_dialog || fail "a window stayed after $1: $(for w in $(dialogs); do xdotool getwindowname "$w"; done)"
}
