#!/bin/bash
# valgrind's memcheck over a scripted session of the real editor under Xvfb:
# every toolbar command and every dialog, confirmed and cancelled, a
# selection box, Save, load of a good, a broken and a short file (their
# alerts), Undo, the questions about unsaved changes (cancel, discard, save),
# then the window closed by saving from the question. No invalid read or
# write, no use of uninitialised memory, no definitely lost block from our
# code (the X libraries' own caches are suppressed in x11.supp), and the
# usual exit status 1. Runs under xvfb-run with PIXQUILL, PIXQUILL_BATCH,
# PIXQUILL_SOURCE_DIR and PIXQUILL_CLOSE_WINDOW set (CTest does that).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export HOME="$work"  # the file chooser keeps its preferences there
/usr/bin/convert "$PIXQUILL_SOURCE_DIR/samples/chelsea.tga" -crop 30x24+210+120 +repage -type TrueColor small.tga
/usr/bin/convert "$PIXQUILL_SOURCE_DIR/samples/chelsea.tga" -crop 44x33+150+100 +repage -type TrueColor other.tga
printf 'not a tga' >broken.tga
head -c 2000 small.tga >cut.tga

toplevels() { xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null || true; }
before=" $(toplevels | tr '\n' ' ') "

start() {
  valgrind --tool=memcheck --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite \
    --track-origins=yes --suppressions="$here/x11.supp" --log-file=valgrind.log \
    "$PIXQUILL" small.tga >out.log 2>err.log &
  pid=$!
}

fail() {
  echo "gui session: $1" >&2
  echo "display ${DISPLAY:-none}: $(xdpyinfo >/dev/null 2>&1 && echo answers || echo does not answer)" >&2
  cat out.log err.log valgrind.log >&2 || true
  exit 1
}
alive() { kill -0 "$pid" 2>/dev/null; }

# The main window: the one the editor places at (100, 100). On a busy
# machine a freshly started X server may turn the first connection away;
# the editor is then started again.
main=""
for attempt in 1 2 3; do
  start
  for _ in $(seq 1 300); do
    for w in $(toplevels); do
      pos=$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
      if [ "$pos" = "100 100" ]; then main=$w; fi
    done
    [ -n "$main" ] && break
    alive || break
    sleep 0.1
  done
  [ -n "$main" ] && break
  alive && fail "no main window"
  wait "$pid" || true
  pid=""
  grep -q "Can't open display" err.log || fail "the editor ended before showing its window"
  echo "gui session: the display turned the editor away (attempt $attempt)"
  sleep 1
done
[ -n "$main" ] || fail "the editor could not connect to the display"

# D: the dialog that is shown (waits up to 20 s for it), or nothing; with a
# title, only a dialog of that title.
dialog() {
  D=""
  for _ in $(seq 1 200); do
    for w in $(toplevels); do
      case "$before $main " in *" $w "*) continue ;; esac
      if [ -z "${1-}" ] || [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "$1" ]; then D=$w; fi
    done
    [ -n "$D" ] && return 0
    sleep 0.1
  done
  [ -z "${1-}" ] || fail "no dialog \"$1\""
}
# Waits until no dialog is shown.
closed() {
  for _ in $(seq 1 200); do
    dialog_now=""
    for w in $(toplevels); do
      case "$before $main " in *" $w "*) continue ;; esac
      dialog_now=$w
    done
    [ -z "$dialog_now" ] && return 0
    sleep 0.1
  done
  fail "a dialog stays open"
}
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.3; }
key() { xdotool mousemove --window "$1" 3 3; xdotool key --delay 30 "${@:2}"; }
drag() {
  xdotool mousemove --window "$1" "$2" "$3" mousedown 1 sleep 0.2 mousemove --window "$1" "$4" "$5" sleep 0.2 mouseup 1
  sleep 0.5
}
button() {  # label
  case $1 in
    Save) click "$main" 45 40 ;; load) click "$main" 45 15 ;; BW) click "$main" 130 15 ;;
    Paint) click "$main" 130 40 ;; Up) click "$main" 215 15 ;; Down) click "$main" 215 40 ;;
    Red) click "$main" 305 15 ;; Undo) click "$main" 305 40 ;;
  esac
}

button BW
button Undo
button Up; dialog; drag "$D" 20 20 40 20; key "$D" Return; closed
button Down; dialog; click "$D" 50 62; closed
button Down; dialog; key "$D" Return; closed
button Paint; dialog; drag "$D" 215 90 260 90; click "$D" 230 250; click "$D" 190 312; closed
button Paint; dialog; click "$D" 70 50; drag "$D" 100 255 100 200; key "$D" Return; closed
button Paint; dialog; key "$D" Escape; closed
drag "$main" 8 63 25 78
button Red; dialog; drag "$D" 20 20 150 20; click "$D" 150 62; closed
drag "$main" 6 62 20 70
button Red; dialog; key "$D" Escape; closed
button Undo
button Save; dialog; key "$D" ctrl+a; xdotool type "$work/saved.tga"; key "$D" Return; closed
# the chooser shows the working folder; its completion is cleared after typing
button load; dialog; key "$D" End shift+Home BackSpace; xdotool type broken.tga; key "$D" shift+End Delete Return
dialog Error; key "$D" Escape; closed
button load; dialog; key "$D" End shift+Home BackSpace; xdotool type cut.tga; key "$D" shift+End Delete Return
dialog Warning; key "$D" Escape; closed
button load; dialog; key "$D" End shift+Home BackSpace; xdotool type other.tga; key "$D" shift+End Delete Return; closed
button load; dialog; key "$D" Escape; closed
button Undo
button Save; dialog; key "$D" Escape; closed
# Escape closes nothing; the questions about unsaved changes
key "$main" Escape
sleep 1
alive || fail "Escape closed the editor"
button BW
"$PIXQUILL_CLOSE_WINDOW" "$main"; dialog "Unsaved changes"; key "$D" Escape; closed
button load; dialog "Unsaved changes"; key "$D" d; dialog "Pick a targa file"; key "$D" Escape; closed
"$PIXQUILL_CLOSE_WINDOW" "$main"; dialog "Unsaved changes"; key "$D" Return
dialog ""; key "$D" ctrl+a; xdotool type "$work/closed.tga"; key "$D" Return

for _ in $(seq 1 600); do alive || break; sleep 0.1; done
alive && fail "the editor does not end"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -ne 99 ] || fail "memcheck found errors"
[ "$status" -eq 1 ] || fail "exit status $status"
[ -s saved.tga ] || fail "Save wrote nothing"
"$PIXQUILL_BATCH" saved.tga back.pam || fail "the saved file does not read back"
[ -s closed.tga ] || fail "Save from the closing question wrote nothing"
"$PIXQUILL_BATCH" closed.tga back.pam || fail "the file saved on closing does not read back"
grep -q "ERROR SUMMARY: 0 errors" valgrind.log || fail "memcheck found errors"
echo "gui session: memcheck clean"
grep -E "definitely lost|ERROR SUMMARY" valgrind.log || true
echo "standard output of the session:"; cat out.log; echo
