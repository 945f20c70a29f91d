#!/bin/bash
# The editor's files: a FIFO or a device as the file to open is refused at
# once with a clear reason (the window comes up, nothing blocks); "load" of an
# image that does not fit in the memory budget keeps the unsaved image; a
# "Save" with no room for a temporary file writes the old file in place
# behind a backup copy elsewhere, or fails and keeps it byte for byte;
# a save cut short by SIGTERM leaves no file under its name.
. "$(dirname "$0")/helpers/editor.bash"

# a FIFO nobody writes to, and a device that never ends
mkfifo "$WORK/x.tga"
for file in "$WORK/x.tga" /dev/zero; do
    start_editor "$file"
    expect_main "100 100 355 390"
    dismiss_alert Error
    output_is 'Error trying to set image!\ncannot open file\n'
    grep -q "pixquill: $file: it is a .*, not a regular file" "$WORK/stderr" || fail "$file: no reason given"
    quit_editor
done

# an image that does not fit: 2000 x 2000 pixels need 15.3 MiB
printf '\0\0\2\0\0\0\0\0\0\0\0\0\320\7\320\7\30\0' > "$WORK/big.tga"
batch "$SAMPLE" --to-bw "$WORK/expected-bw.tga"
PIXQUILL_MEMORY_LIMIT=8M start_editor "$SAMPLE"
expect_main "100 100 461 390"
press "To BW"   # an unsaved change
press load
answer "$QUESTION" d   # discard it for the new image, which then does not fit
choose_file big.tga
dismiss_alert Error
poll 10 grep -q "out of memory" "$WORK/stdout" || fail "the big image was not refused"
grep -q "pixquill: .*big.tga: needs 15.3 MiB, only .* available (PIXQUILL_MEMORY_LIMIT)" "$WORK/stderr" ||
    fail "no detail of the refusal"
expect_main "100 100 461 390"
press Save
answer_input "kept.tga"
wait_file "$WORK/kept.tga"
same_file "$WORK/kept.tga" "$WORK/expected-bw.tga"
quit_editor

# SIGTERM half-way through a save (every write slowed down by strace): no
# file under the name, no temporary file left
if strace -f -o /dev/null true 2>/dev/null; then
    batch "$SAMPLE" --scale-up 3 "$WORK/big3.tga"
    strace -f -o /dev/null -e trace=write -e inject=write:delay_enter=300000 \
        "$PIXQUILL" "$WORK/big3.tga" > "$WORK/stdout" 2>&1 &
    tracer=$!
    traced() { PID=$(pgrep -P "$tracer"); [ -n "$PID" ]; }
    poll 10 traced || fail "the editor did not start under strace"
    poll 20 find_main || fail "no main window appeared under strace"
    press Save
    answer_input "cut.tga"
    has_temp() { [ -n "$(find "$WORK" -maxdepth 1 -name '.cut.tga.*')" ]; }
    poll 20 has_temp || fail "the save never started"
    kill -TERM "$PID"
    wait "$tracer"
    PID=""
    [ -e "$WORK/cut.tga" ] && fail "a partial file carries the final name"
    has_temp && fail "the temporary file was left behind"
else
    skip "strace cannot trace here: the SIGTERM-mid-save case is not run"
fi

# no free inode beside the old file: with no room for a backup copy anywhere
# the save fails and the file stays; with a temporary directory for the
# backup copy the file is written in place
mnt="$WORK/full"
mkdir "$mnt" "$WORK/tmp"
if mount -t tmpfs -o size=4M,nr_inodes=3 tmpfs "$mnt" 2>/dev/null; then
    trap 'umount "$mnt" 2>/dev/null; cleanup' EXIT
    printf 'old' > "$mnt/old.tga"
    printf 'x' > "$mnt/filler"
    XDG_CACHE_HOME="$mnt" TMPDIR="$mnt" start_editor "$SAMPLE"
    press Save
    answer_input "$mnt/old.tga"
    answer "Replace file" r
    dismiss_alert Error
    poll 10 grep -q "Couldn't write TGA image!" "$WORK/stdout" || fail "the save did not fail"
    grep -q "^cannot open file" "$WORK/stdout" || fail "no codec message: $(cat "$WORK/stdout")"
    grep -q "no temporary file can be made in '$mnt': No space left on device: no room for a backup copy" \
        "$WORK/stderr" || fail "no reason given: $(cat "$WORK/stderr")"
    quit_editor
    [ "$(cat "$mnt/old.tga")" = old ] || fail "old.tga changed"
    [ "$(ls -A "$mnt" | wc -l)" -eq 2 ] || fail "files appeared: $(ls -A "$mnt")"
    batch "$SAMPLE" "$WORK/expected.tga"
    TMPDIR="$WORK/tmp" start_editor "$SAMPLE"
    press Save
    answer_input "$mnt/old.tga"
    answer "Replace file" r
    poll 10 cmp -s "$mnt/old.tga" "$WORK/expected.tga" || fail "old.tga was not written in place"
    quit_editor
    [ "$(ls -A "$mnt" | wc -l)" -eq 2 ] || fail "files appeared: $(ls -A "$mnt")"
    [ -z "$(ls -A "$WORK/tmp")" ] || fail "backup copies left behind: $(ls -A "$WORK/tmp")"
    umount "$mnt"
else
    skip "no tmpfs can be mounted here: the no-inode save is not run"
fi
pass
