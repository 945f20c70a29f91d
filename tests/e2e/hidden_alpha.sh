#!/bin/bash
# A file whose header declares no alpha while its fourth bytes vary: "load"
# asks "Transparency"; Enter and Escape keep it opaque (the Save is what
# pixquill-batch writes by default), "Use transparency" reads the fourth
# bytes as alpha (the Save is what pixquill-batch --alpha use writes). The
# answer holds for that load only. A plain file loads without a question.
. "$(dirname "$0")/helpers/editor.bash"

# 3 x 2 pixels of 32 bits, 0 alpha bits, fourth bytes 0, 60, 128, 200, 255, 255
python3 - "$WORK/hidden.tga" <<'EOF' || fail "no fixture"
import struct, sys
pixels = b"".join(bytes([20 * i, 30 + 20 * i, 60 + 20 * i, a]) for i, a in enumerate([0, 60, 128, 200, 255, 255]))
open(sys.argv[1], "wb").write(struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 3, 2, 32, 0) + pixels)
EOF
batch "$WORK/hidden.tga" "$WORK/opaque.tga" 2>/dev/null
batch "$WORK/hidden.tga" --alpha use "$WORK/alpha.tga"
cmp -s "$WORK/opaque.tga" "$WORK/alpha.tga" && fail "the two readings agree"

# a plain file: no question
start_editor "$SAMPLE"
expect_running

QUESTION_TITLE="Transparency"

# load_and_answer KEYS... : "load" of hidden.tga, the question answered with KEYS
load_and_answer() {
    press load
    choose_file hidden.tga
    answer "$QUESTION_TITLE" "$@"
    expect_running
}

# save_as NAME: Save under NAME, waits for the file
save_as() {
    press Save
    answer_input "$1"
    wait_file "$WORK/$1"
}

load_and_answer Return
save_as enter.tga
same_file "$WORK/enter.tga" "$WORK/opaque.tga"

load_and_answer Escape
save_as escape.tga
same_file "$WORK/escape.tga" "$WORK/opaque.tga"

# "Use transparency": the button after "Keep opaque", reached with Tab
load_and_answer Tab space
save_as use.tga
same_file "$WORK/use.tga" "$WORK/alpha.tga"

# the answers' keys: U and K
load_and_answer u
save_as use-key.tga
same_file "$WORK/use-key.tga" "$WORK/alpha.tga"
load_and_answer k
save_as keep-key.tga
same_file "$WORK/keep-key.tga" "$WORK/opaque.tga"

# the answer was for that load: the next one asks again
load_and_answer Return
save_as again.tga
same_file "$WORK/again.tga" "$WORK/opaque.tga"
output_is ''
quit_editor
echo PASS
