#!/bin/bash
# Save of a big image stops on Cancel and on Escape, as operations do: the
# progress window shows Cancel for it, the work ends within 0.5 s (2 s
# under the sanitizers; a generous bound: the PNG writer looks after every
# piece of 2 MiB of rows), no alert follows, the file it was to replace
# keeps its bytes with nothing left beside it, and the title, the image and
# Undo are as they were. (A load of any file this machine holds ends before
# the progress window appears; the GUI tests stop loads in process.)
# ctest: cost 20
HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/helpers/editor.bash"
. "$HERE/helpers/stop_work.bash"
[ -x /usr/bin/convert ] || skip "ImageMagick's convert is not installed"
command -v taskset >/dev/null || skip "taskset is not installed"
avail=$(awk '/MemAvailable/{print $2}' /proc/meminfo)
[ "$avail" -gt 3000000 ] || skip "fewer than 3 GB of memory available"

/usr/bin/convert "$SAMPLE" -resize '2000x2000!' -depth 8 small.tga || fail "convert failed"
# 8000 x 8000: its PNG takes seconds to compress on one processor
batch small.tga --scale-up 4 big.tga
batch big.tga --to-bw expected-bw.tga
printf 'the old file\n' > out.png
cp out.png old.png

EDITOR_UNDER=(taskset -c 0)
start_editor big.tga
press "To BW"
wait_idle
TITLE="big.tga* - pixquill"
expect_title "$TITLE"

# stop HOW: waits for the progress window of the running save, stops it
# and checks the title as before, the old file as it was and nothing beside it.
stop() {
    poll 10 progress_shown || fail "no progress window appeared"
    working || fail "the work ended before the test could stop it"
    stop_work "$1"
    expect_title "$TITLE"
    cmp -s out.png old.png || fail "the stopped save changed out.png"
}

files() { ls -A | grep -v -e '^stdout$' -e '^stderr$' | sort; }
before=$(files)
for how in Cancel Escape; do
    press Save
    answer_input "out.png"
    answer "Replace file" r
    stop "$how"
    [ "$(files)" = "$before" ] || fail "the stopped save left files: $(comm -13 <(echo "$before") <(files))"
done
[ -s stdout ] && fail "a stopped save printed: $(cat stdout)"

# the image and Undo are as before
press Save
answer_input "bw.tga"
wait_idle
same_file bw.tga expected-bw.tga
press Undo
press Save
answer_input "undone.tga"
wait_idle
same_file undone.tga big.tga
close_main  # undone.tga holds what is shown: nothing to ask
expect_exit
echo PASS
