#!/bin/bash
# Saves that other programs interfere with, on a file with two names (so it
# is written in place behind a backup copy): two saves at once leave one of
# the two results whole, or one is refused; a SIGKILL at any point of a save
# (the writes slowed by strace) leaves the old file, the new one, or a backup
# that the next --check and the next save name; the name swapped for a
# symbolic link during the backup copy does not send the write anywhere else.
. "$(dirname "$0")/common.bash"
command -v strace > /dev/null || skip "strace is not installed"
strace -f -o /dev/null -e inject=write:delay_enter=1 true 2> /dev/null || skip "strace cannot inject delays here"
export TMPDIR="$WORK/tmp" XDG_CACHE_HOME="$WORK/cache"
mkdir "$TMPDIR" "$XDG_CACHE_HOME"

"$B" "$SAMPLE" --scale-up 4 big.tga || fail "making a big image"
"$B" big.tga --rgb24 new24.tga || fail "the 24-bit result"
"$B" big.tga new32.tga || fail "the 32-bit result"
"$B" "$SAMPLE" --to-bw old.tga || fail "the old image"

# fresh: t.tga holds the old image, with a second name
fresh() {
    rm -f t.tga link.tga .t.tga.pixquill-backup
    cp old.tga t.tga && ln t.tga link.tga || fail "making t.tga"
}
backups() { find "$WORK" -name '*pixquill-backup*' | sort; }

# --- two saves at once: one whole result, or a refusal
refused=0
for i in $(seq 20); do
    fresh
    "$B" big.tga --rgb24 t.tga 2> e1 & p1=$!
    "$B" big.tga t.tga 2> e2 & p2=$!
    wait $p1; s1=$?
    wait $p2; s2=$?
    for n in 1 2; do
        s=$([ $n = 1 ] && echo $s1 || echo $s2)
        [ "$s" = 0 ] && continue
        grep -q "another program is writing .*t\.tga now" e$n || fail "run $i: save $n failed otherwise: $(cat e$n)"
        refused=$((refused + 1))
    done
    [ "$s1" = 0 ] || [ "$s2" = 0 ] || fail "run $i: both saves were refused"
    cmp -s t.tga new24.tga || cmp -s t.tga new32.tga || fail "run $i: t.tga is neither result (exits $s1, $s2)"
    cmp -s t.tga link.tga || fail "run $i: the two names differ"
    [ -z "$(backups)" ] || fail "run $i: left $(backups)"
done
echo "two saves at once, 20 times: $refused refused while the other wrote, never a mix"

# --- SIGKILL at a random point of a slowed save
RANDOM=${KILL_SEED:-$$}
echo "kill points seeded with ${KILL_SEED:-$$} (KILL_SEED=N repeats them)"
seen_backup=0
for i in $(seq 12); do
    fresh
    # each write (of about 1 MB) waits 0.1 s: the save takes about a second
    strace -f -o /dev/null -e inject=write:delay_enter=100000 \
        sh -c 'echo $$ > pid; exec "$0" big.tga t.tga' "$B" 2> /dev/null &
    tracer=$!
    while [ ! -s pid ]; do sleep 0.01; done
    at=$((RANDOM % 1300))   # ms: before, during and after the writes
    sleep "$((at / 1000)).$(printf %03d $((at % 1000)))"
    kill -KILL "$(cat pid)" 2> /dev/null
    wait $tracer 2> /dev/null
    rm -f pid
    if cmp -s t.tga old.tga || cmp -s t.tga new32.tga; then
        state=whole
    else
        state=partial
    fi
    left=$(backups)
    if [ -n "$left" ]; then
        seen_backup=$((seen_backup + 1))
        [ "$(echo "$left" | wc -l)" = 1 ] || fail "kill $i: more than one backup: $left"
        cmp -s "$left" old.tga || fail "kill $i: the backup does not hold the old file"
        name=${left#"$WORK"/}  # as the programs name it, beside t.tga
        "$B" --check t.tga > check.out
        grep -qF "t.tga: a backup of t.tga from an interrupted save is at $name; the file may be incomplete" check.out ||
            fail "kill $i: --check does not name the backup: $(cat check.out)"
        grep -q "FAILED" check.out || fail "kill $i: --check passed with a backup left"
        "$B" big.tga t.tga 2> save.err && fail "kill $i: a save went over the backup"
        grep -qF "a backup of t.tga from an interrupted save is at $name; the file may be incomplete" save.err ||
            fail "kill $i: the save does not name the backup: $(cat save.err)"
        cmp -s "$left" old.tga || fail "kill $i: the refused save changed the backup"
        rm -f "$left"
    else
        [ $state = whole ] || fail "kill $i: t.tga is neither file and no backup is left"
        "$B" --check t.tga > check.out || fail "kill $i: --check of a whole file failed: $(cat check.out)"
    fi
    find "$WORK" -maxdepth 1 -name '.t.tga.??????' -delete  # an unnamed copy's fallback name, if any
done
echo "kills that left a backup: $seen_backup of 12, a whole old or new file: $((12 - seen_backup))"

# --- the name swapped for a symbolic link while the backup is copied
echo "not an image" > victim.txt
cp victim.txt victim.orig
fresh
# the backup's copy_file_range waits 2 s; the swap comes while it waits
[ "$(uname -m)" = x86_64 ] || skip "the swap test knows copy_file_range's number on x86_64 only"
strace -f -o /dev/null -e inject=copy_file_range:delay_enter=2000000 \
    sh -c 'echo $$ > pid; exec "$0" big.tga t.tga' "$B" 2> swap.err &
tracer=$!
while [ ! -s pid ]; do sleep 0.01; done
for _ in $(seq 500); do
    [ "$(cut -d' ' -f1 "/proc/$(cat pid)/syscall" 2> /dev/null)" = 326 ] && break
    sleep 0.01
done
[ "$(cut -d' ' -f1 "/proc/$(cat pid)/syscall" 2> /dev/null)" = 326 ] || fail "the save never copied a backup"
mv t.tga t.moved && ln -s victim.txt t.tga
wait $tracer
cmp -s victim.txt victim.orig || fail "the write went into the file that the swapped link names"
[ -L t.tga ] || fail "the link was replaced"
cmp -s t.moved new32.tga || fail "the file that was opened does not hold the new image: $(cat swap.err)"
cmp -s t.moved link.tga || fail "the two names of the file differ"
[ -z "$(backups)" ] || fail "the swap left $(backups)"
echo "swap: $(cat swap.err)"
exit 0
