#!/bin/bash
# valgrind's memcheck over a scripted session of the real editor under Xvfb:
# every toolbar command and every dialog, confirmed and cancelled, a
# selection box, Save, load of a good, a broken and a short file (their
# alerts), Undo, the questions about unsaved changes (cancel, discard, save),
# then the window closed by saving from the question. No invalid read or
# write, no use of uninitialised memory, no definitely lost block from our
# code (the X libraries' own caches are suppressed in x11.supp), and the
# exit status 0 of a normal close. Runs under xvfb-run with PIXQUILL, PIXQUILL_BATCH,
# PIXQUILL_SOURCE_DIR and PIXQUILL_CLOSE_WINDOW set (CTest does that).
# ctest: cost 30
# ctest: serial
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/helpers/editor.bash"
use_valgrind "$here/x11.supp"

/usr/bin/convert "$SAMPLE" -crop 30x24+210+120 +repage -type TrueColor small.tga
/usr/bin/convert "$SAMPLE" -crop 44x33+150+100 +repage -type TrueColor other.tga
printf 'not a tga' >broken.tga
head -c 2000 small.tga >cut.tga

start_editor small.tga
# under memcheck the editor's fit of its first frame comes late: the first
# click waits until the window stays where it is
sleep 3.5
settled=""
for _ in $(seq 1 30); do
    now=$(geometry "$MAIN")
    [ "$now" = "$settled" ] && break
    settled=$now
    sleep 1
done

# in_dialog ACTION ARGS...: waits for a dialog and does ACTION (click_in,
# drag_in or key_in) in it.
in_dialog() {
    local action=$1
    shift
    wait_dialog ""
    "$action" "$DIALOG" "$@"
}

press "To BW"
press Undo
press "Scale Up"; in_dialog drag_in 20 20 40 20; in_dialog key_in Return; wait_no_dialog
press "Scale Down"; in_dialog click_in 50 62; wait_no_dialog
press "Scale Down"; in_dialog key_in Return; wait_no_dialog
press "Paint Image"; in_dialog drag_in 215 90 260 90; in_dialog click_in 230 250; in_dialog click_in 190 312
wait_no_dialog
press "Paint Image"; in_dialog click_in 70 50; in_dialog drag_in 100 255 100 200; in_dialog key_in Return
wait_no_dialog
press "Paint Image"; in_dialog key_in Escape; wait_no_dialog
drag_in "$MAIN" 8 63 25 78
press "Reduce Red"; in_dialog drag_in 20 20 150 20; in_dialog click_in 150 62; wait_no_dialog
drag_in "$MAIN" 6 62 20 70
press "Reduce Red"; in_dialog key_in Escape; wait_no_dialog
press Undo
press Save; answer_input "$WORK/saved.tga"; wait_no_dialog
press load; choose_file broken.tga; dismiss_alert Error; wait_no_dialog
press load; choose_file cut.tga; dismiss_alert Warning; wait_no_dialog
press load; choose_file other.tga; wait_no_dialog
press load; answer "Pick a targa file" Escape; wait_no_dialog
press Undo
press Save; answer "" Escape; wait_no_dialog
# Escape closes nothing; the questions about unsaved changes
key_in "$MAIN" Escape
sleep 1
gone && fail "Escape closed the editor"
press "To BW"
close_main; answer "$QUESTION" Escape; wait_no_dialog
press load; answer "$QUESTION" d; answer "Pick a targa file" Escape; wait_no_dialog
close_main; answer "$QUESTION" Return; answer_input "$WORK/closed.tga"

expect_exit
[ -s saved.tga ] || fail "Save wrote nothing"
batch saved.tga back.pam
[ -s closed.tga ] || fail "Save from the closing question wrote nothing"
batch closed.tga back.pam
echo "gui session: memcheck clean"
grep -E "definitely lost|ERROR SUMMARY" "$VALGRIND_LOG" || true
echo "standard output of the session:"; cat "$WORK/stdout"; echo
