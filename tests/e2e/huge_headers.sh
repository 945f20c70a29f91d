#!/bin/bash
# A file whose header declares gigabytes of image over a few bytes of data is
# refused at once, at start-up and through "load" (the alert, the lines, the
# image that was there kept), and the editor never holds memory of the
# declared image's size. A file cut to 90 % still loads, with the warning.
. "$(dirname "$0")/helpers/editor.bash"

# the editor's peak resident memory in kB
peak_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$PID/status"; }
expect_small() {
    local kb
    kb=$(peak_kb)
    [ -n "$kb" ] && [ "$kb" -lt $((256 * 1024)) ] || fail "the editor's peak memory is ${kb:-unknown} kB"
}

# 60000 x 60000, 24-bit true-colour, no data; and a run-length one
printf '\0\0\2\0\0\0\0\0\0\0\0\0\x60\xea\x60\xea\x18\0' > "$WORK/huge.tga"
printf '\0\0\12\0\0\0\0\0\0\0\0\0\x60\xea\x60\xea\x20\x08\xff\1\2\3\4' > "$WORK/huge-rle.tga"
line='Error trying to set image!\nunexpected end-of-file\n'

start_editor "$WORK/huge.tga"
expect_main "100 100 355 390"
dismiss_alert Error
output_is "$line"
grep -q 'huge.tga: declares 60000 x 60000 but holds at most 0 of its pixels' "$WORK/stderr" ||
    fail "no reason given: $(cat "$WORK/stderr")"
expect_small
expect_running
quit_editor

start_editor "$SAMPLE"
size=$(geometry "$MAIN")
press load
choose_file huge-rle.tga
dismiss_alert Error
output_is "$line"
expect_main "$size"
expect_small
expect_running
quit_editor

# cut to 90 %: loaded, with the warning
bytes=$(stat -c %s "$SAMPLE")
head -c $((18 + (bytes - 18) * 9 / 10)) "$SAMPLE" > "$WORK/short.tga"
start_editor "$WORK/short.tga"
dismiss_alert Warning
output_is 'The file ends early; its missing pixels were filled!\n'
expect_running
echo PASS
