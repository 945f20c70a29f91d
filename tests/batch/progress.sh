#!/bin/bash
# The progress line on a pseudo-terminal (script): every step of a job shows
# its share with its number of the job's steps, reading, a stroke painting
# and writing included; off a terminal nothing shows. PIXQUILL_PROGRESS_DELAY=0
# shows each step from its first report, so no test depends on the speed of
# the machine.
. "$(dirname "$0")/common.bash"
command -v script > /dev/null || skip "script (util-linux) is not installed"

"$B" "$SAMPLE" --scale-up 9 big.tga || fail "making a big image"
"$B" big.tga --rle big-rle.tga || fail "making a run-length image"

# on_terminal OUT CMD: runs CMD on a pseudo-terminal, what it showed in OUT
on_terminal() {
    local out=$1
    shift
    PIXQUILL_PROGRESS_DELAY=0 script -qfec "$*" "$out" > /dev/null 2>&1 || fail "$* failed: $(cat "$out")"
    tr '\r' '\n' < "$out" > "$out.lines"
}
# shows OUT PATTERN: a line of OUT matches PATTERN
shows() { grep -Eq "$2" "$1.lines" || fail "no line like '$2' in: $(grep -v "^Script" "$1.lines" | sort | uniq -c | head -40)"; }

on_terminal t1 "'$B' big.tga --paint-strokes 1,1000,1 --seed 1 --paint-edges 30 out.png"
shows t1 '^pixquill-batch: reading big\.tga: +[0-9]+% \(step 1 of 4\)$'
shows t1 '^pixquill-batch: --paint-strokes 1,1000,1: +[0-9]+% \(step 2 of 4\)$'
shows t1 '^pixquill-batch: --paint-strokes 1,1000,1: +([1-9]|[1-9][0-9])% \(step 2 of 4\)$'
shows t1 '^pixquill-batch: --paint-edges 30: +[0-9]+% \(step 3 of 4\)$'
shows t1 '^pixquill-batch: writing out\.png: +[0-9]+% \(step 4 of 4\)$'
# a run-length read, a run-length write, and standard input and output
on_terminal t2 "'$B' - --smooth --rle --format tga - < big-rle.tga > out.tga"
shows t2 '^pixquill-batch: reading standard input: +([1-9]|[1-9][0-9])% \(step 1 of 3\)$'
shows t2 '^pixquill-batch: --smooth: +[0-9]+% \(step 2 of 3\)$'
shows t2 '^pixquill-batch: writing standard output: +([1-9]|[1-9][0-9])% \(step 3 of 3\)$'
on_terminal t3 "'$B' big-rle.tga big.tga"
shows t3 '^pixquill-batch: reading big-rle\.tga: +([1-9]|[1-9][0-9])% \(step 1 of 2\)$'
shows t3 '^pixquill-batch: writing big\.tga: +([1-9]|[1-9][0-9])% \(step 2 of 2\)$'
# each line is erased at the end of its step
grep -q $'\033\\[K' t1 || fail "the progress line was not erased"
# off a terminal: nothing but the result
PIXQUILL_PROGRESS_DELAY=0 "$B" big.tga --paint-strokes 1,1000,1 --seed 1 out.png 2> err || fail "off a terminal"
[ ! -s err ] || fail "progress off a terminal: $(cat err)"
echo PASS
