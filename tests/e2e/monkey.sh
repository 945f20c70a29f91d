#!/bin/bash
# Monkey test of the real editor: a few hundred random clicks, drags and key
# presses on a small image, through every toolbar button and every dialog
# (sliders, radio buttons, confirm, cancel, Enter, Escape, the file chooser,
# the file name input, the questions about unsaved changes and replacing a
# file, and the alerts of failures, each answered at random). The editor
# must never crash, hang or report a sanitizer error, and Escape never closes
# it; at the end Save must write a file that reads back, and closing the
# window (as a window manager does) must end the program with status 0.
# Runs under xvfb-run with PIXQUILL, PIXQUILL_BATCH, PIXQUILL_SOURCE_DIR and
# PIXQUILL_CLOSE_WINDOW set (CTest does that). MONKEY_STEPS (default 200) and MONKEY_SEED (default
# the clock) choose the run; the seed is printed so that a run can be
# repeated.
# ctest: cost 90
. "$(dirname "$0")/helpers/editor.bash"
set -e
steps=${MONKEY_STEPS:-200}
seed=${MONKEY_SEED:-$(date +%s)}
echo "monkey: $steps steps, seed $seed"
step=0
# every failing command names itself, the seed and the step, the set-up
# included: at the main script's level the ERR trap does; a command failing
# inside a function ends the run through set -e without it, and the EXIT
# trap names that command (the last one run)
reported=""
trap 'echo "monkey: FAIL: \"$BASH_COMMAND\" failed at line $LINENO (seed $seed, step $step; MONKEY_SEED=$seed repeats the run)" >&2; reported=1' ERR
trap 'status=$?; if [ "$status" -ne 0 ] && [ -z "$reported" ]; then
        echo "monkey: FAIL: ended with status $status after \"$BASH_COMMAND\" (seed $seed, step $step; MONKEY_SEED=$seed repeats the run)" >&2
      fi; cleanup' EXIT

# Small images keep every operation quick, even under the sanitizers.
/usr/bin/convert "$SAMPLE" -crop 36x28+210+120 +repage -type TrueColor small.tga
/usr/bin/convert "$SAMPLE" -crop 50x40+150+100 +repage -type TrueColor other.tga
printf 'not a tga' >broken.tga

# R: a reproducible random number in 0..$1-1.
state=$((seed % 2147483648))
rand() {
  state=$(( (state * 1103515245 + 12345) % 2147483648 ))
  R=$(( (state >> 8) % $1 ))
}

seen=""
# a failure names the run, so that it can be repeated
monkey_fail() { reported=1; fail "monkey: $1 (seed $seed, step $step; MONKEY_SEED=$seed repeats the run)"; }

start_editor small.tga
main=$MAIN

size_of() {  # window -> W H
  local _x _y w h
  read -r _x _y w h <<<"$(geometry "$1")"
  echo "$w $h"
}

# D and T: a shown window other than the main one (a dialog) and its title;
# waits up to $1 tenths of a second for one to appear.
find_dialog() {
  D="" T=""
  for _ in $(seq 0 "$1"); do
    D=$(dialogs | tail -n 1)
    if [ -n "$D" ]; then
      T=$(xdotool getwindowname "$D" 2>/dev/null || true)
      return 0
    fi
    sleep 0.1
  done
  return 0
}

# A window may close between finding it and acting on it (an operation ends
# its dialog): such an action is simply lost, as a user's click would be.
click() {  # window x y [button]
  xdotool mousemove --window "$1" "$2" "$3" click "${4:-1}" 2>/dev/null || true
}

drag() {  # window x0 y0 x1 y1
  xdotool mousemove --window "$1" "$2" "$3" mousedown 1 mousemove --window "$1" "$4" "$5" sleep 0.02 \
    mouseup 1 2>/dev/null || xdotool mouseup 1 2>/dev/null || true
}

# Keys and text go where the pointer is (there is no window manager to give
# the focus), so the pointer moves into the window first.
key_at() {
  key_in "$@" 2>/dev/null || true
}
type_in() {
  xdotool mousemove --window "$1" 3 3 2>/dev/null || return 0
  xdotool type --delay 5 "$2" || true
}

# Random work inside a parameter dialog, then confirm or cancel it.
parameter_dialog() {
  local d=$1 title=$2 confirm cancel
  case $title in
    "Configure Painter") confirm="190 312" cancel="100 312" ;;
    *) confirm="150 62" cancel="50 62" ;;
  esac
  rand 5
  for _ in $(seq 1 "$R"); do
    case $title in
      "Set Integer Scale")
        # a factor near the low end: large factors only make the run slow
        rand 50; drag "$d" 20 20 $((12 + R)) 20 ;;
      "Set Threshold")
        rand 180; local x=$((10 + R)); rand 180; drag "$d" "$x" 20 $((10 + R)) 20 ;;
      "Configure Painter")
        rand 6
        case $R in
          0) rand 2; if [ "$R" = 0 ]; then click "$d" 260 50; else click "$d" 70 50; fi ;;  # style
          1) rand 4; click "$d" 230 $((200 + 25 * R)) ;;                                    # direction
          2) rand 180; drag "$d" 215 90 $((210 + R)) 90 ;;                                   # brush size
          3) rand 180; drag "$d" 215 125 $((210 + R)) 125 ;;                                 # stroke length
          4) rand 180; drag "$d" 100 255 100 $((80 + R)) ;;                                  # threshold
          5) key_at "$d" Tab space ;;
        esac ;;
    esac
  done
  if [ "$title" = "Set Integer Scale" ]; then
    read -r mw _ <<<"$(size_of "$main")"
    if [ "${mw:-0}" -gt 420 ]; then key_at "$d" Escape; return; fi
  fi
  rand 5
  case $R in
    0) key_at "$d" Return ;;
    1) click "$d" $confirm ;;
    2) key_at "$d" Escape ;;
    3) click "$d" $cancel ;;
    4) key_at "$d" Tab Tab Return ;;
  esac
}

# Answers the chooser with a file of the working folder, the one it shows: a
# whole path would be fought by its completion as it is typed.
pick() {  # window name
  key_at "$1" End shift+Home BackSpace  # the field starts with the folder
  type_in "$1" "$2"
  key_at "$1" shift+End Delete          # what the completion added
  key_at "$1" Return
}

# The file chooser of "load": a good file, a broken one, or cancel.
chooser() {
  local d=$1
  rand 4
  case $R in
    0) pick "$d" other.tga ;;
    1) pick "$d" broken.tga ;;
    2) pick "$d" small.tga ;;
    3) key_at "$d" Escape ;;
  esac
}

# The question about unsaved changes: cancel (Escape or C), save (Enter or S:
# the file name input follows) or discard (D).
unsaved_question() {
  rand 5
  case $R in
    0) key_at "$1" Escape ;;
    1) key_at "$1" c ;;
    2) key_at "$1" s ;;
    3) key_at "$1" Return ;;
    4) key_at "$1" d ;;
  esac
}

# The question before replacing a file: cancel or replace.
replace_question() {
  rand 3
  case $R in
    0) key_at "$1" Escape ;;
    1) key_at "$1" r ;;
    2) key_at "$1" Return ;;
  esac
}

# The file name input of "Save": the default name, another one, or cancel.
name_input() {
  local d=$1
  rand 3
  case $R in
    0) key_at "$d" Return ;;
    1) rand 3; key_at "$d" ctrl+a; type_in "$d" "$WORK/monkey-$R.tga"; key_at "$d" Return ;;
    2) key_at "$d" Escape ;;
  esac
}

# Deals with whatever dialog the last action opened, and with those that
# follow it (a question, the file name input, an alert, the chooser), then
# makes sure none is left open.
settle() {
  local wait=$1 chain=0 d
  while :; do
    find_dialog "$wait"
    [ -n "$D" ] || return 0
    chain=$((chain + 1))
    [ "$chain" -le 8 ] || monkey_fail "dialogs keep coming: $T"
    seen="$seen${T:-Input};"
    d=$D
    case $T in
      "Set Integer Scale" | "Configure Painter" | "Set Threshold") parameter_dialog "$d" "$T" ;;
      "Pick a targa file") chooser "$d" ;;
      "Unsaved changes") unsaved_question "$d" ;;
      "Replace file") replace_question "$d" ;;
      Error | Warning) key_at "$d" Escape ;;
      *) name_input "$d" ;;
    esac
    # an operation runs while its dialog is still shown: give it time
    local closed=""
    for _ in 1 2 3 4 5; do
      for _ in $(seq 1 20); do
        shown "$d" || { closed=1; break; }
        sleep 0.1
      done
      [ -n "$closed" ] && break
      key_at "$d" Escape
    done
    [ -n "$closed" ] || monkey_fail "a dialog does not close: $T"
    wait=5  # another may follow it
  done
}

# Toolbar buttons: the centre of each, in window coordinates, in table order.
mapfile -t buttons < <("$TOOLBAR_PLACES")
keys=(Return space Tab Left Right Up Down a s u z ctrl+z Escape plus 0 1)
while [ "$step" -lt "$steps" ]; do
  step=$((step + 1))
  gone && monkey_fail "the editor died"
  read -r mw mh <<<"$(size_of "$main")"
  rand 10
  case $R in
    0 | 1 | 2)
      rand 8
      click "$main" ${buttons[$R]}
      # "To BW" and "Undo" open nothing
      if [ "$R" = 2 ] || [ "$R" = 7 ]; then settle 0; else settle 5; fi ;;
    3)
      # a box, then "Reduce Red" on it
      rand $((mw - 5)); x0=$((5 + R)); rand $((mh - 60)); y0=$((60 + R))
      drag "$main" "$x0" "$y0" $((x0 + 7)) $((y0 + 5))
      # shellcheck disable=SC2046
      click "$main" $("$TOOLBAR_PLACES" "Reduce Red")
      settle 5 ;;
    4 | 5 | 6)
      # a drag inside the image or across its edge: a selection box
      rand $((mw - 5)); x0=$((5 + R)); rand $((mh - 60)); y0=$((60 + R))
      rand $((mw - 5)); x1=$((5 + R)); rand $((mh - 60)); y1=$((60 + R))
      drag "$main" "$x0" "$y0" "$x1" "$y1" ;;
    7)
      rand "$mw"; x=$R; rand "$mh"; y=$R; rand 3
      click "$main" "$x" "$y" $((R + 1))
      settle 1 ;;
    8)
      # keys the editor may bind (plus, 0 and 1 zoom; minus is left out, as a
      # zoomed-out image could grow past the guard on scaling); Escape closes
      # nothing (Ctrl+Q is kept for the end)
      rand ${#keys[@]}
      key_at "$main" "${keys[$R]}"
      settle 1 ;;
    9)
      for _ in 1 2 3; do rand 40; x=$((5 + R)); rand 30; click "$main" "$x" $((60 + R)); done ;;
  esac
done

gone && monkey_fail "the editor died"
# Save under a known name and read the file back.
final_save() {
  # shellcheck disable=SC2046
  click "$main" $("$TOOLBAR_PLACES" Save)
  find_dialog 50
  [ -n "$D" ] || monkey_fail "Save did not ask for a file name"
  key_at "$D" ctrl+a
  type_in "$D" "$WORK/final.tga"
  key_at "$D" Return
  for _ in $(seq 1 50); do [ -s final.tga ] && return 0; sleep 0.1; done
}
final_save
if [ ! -s final.tga ]; then
  # an image without pixels is not saved (the alert says so): load one
  find_dialog 20
  [ "$T" = Error ] || monkey_fail "Save wrote nothing and said nothing"
  key_at "$D" Escape
  # shellcheck disable=SC2046
  click "$main" $("$TOOLBAR_PLACES" load)
  find_dialog 50
  if [ "$T" = "Unsaved changes" ]; then key_at "$D" d; sleep 0.5; find_dialog 50; fi
  [ "$T" = "Pick a targa file" ] || monkey_fail "load did not open the chooser"
  pick "$D" small.tga
  sleep 1
  final_save
fi
[ -s final.tga ] || monkey_fail "Save wrote nothing"
"$PIXQUILL_BATCH" final.tga back.pam || monkey_fail "the saved file does not read back"
/usr/bin/convert final.tga info: >/dev/null || monkey_fail "ImageMagick cannot read the saved file"

# Escape does not close the main window; closing it ends the program (the
# image was just saved: nothing is asked), with status 0.
key_at "$main" Escape
sleep 0.5
gone && monkey_fail "Escape closed the editor"
close_main
expect_exit
if grep -E 'ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:' "$WORK/stderr" >/dev/null; then
  monkey_fail "sanitizer report"
fi
echo "monkey: $steps steps survived; dialogs handled:"
echo "$seen" | tr ';' '\n' | sed '/^$/d' | sort | uniq -c
echo "standard output said:"
tr -s '\n' <"$WORK/stdout" | sort | uniq -c | sort -rn | head -n 8
