#!/bin/bash
# A save keeps the file it replaces, as root and as an ordinary user (who is
# a member of group 100 as well): a link to /dev/stdout is written where
# standard output points (appended to a log, between other output, into a
# pipe); a group member's save keeps the group; an access ACL, a default ACL
# and an extended attribute are kept; both names of a hard-linked file show
# the new image; a file in a sticky directory is written in place, or the
# save is refused before the work when no backup copy can be made; every
# terminating signal during a large write (replaced or in place) leaves the
# old file byte for byte and no temporary or backup file. pixquill-batch
# calls no fsync unless --sync asks; the editor's Save does, and writes to a
# link to /dev/stdout after what its output holds.
# ctest: cost 30
. "$(dirname "$0")/helpers/editor.bash"

B=$PIXQUILL_BATCH
ulimit -c 0   # the signals that dump a core leave none
chmod 755 "$WORK"
mkdir "$WORK/tmp" && chmod 1777 "$WORK/tmp"
export TMPDIR="$WORK/tmp"   # where backup copies go when none fits beside the file

batch "$SAMPLE" "$WORK/image.tga"              # the new image
batch "$SAMPLE" --to-bw "$WORK/old.tga"        # what the files held before
batch "$SAMPLE" --scale-up 4 "$WORK/big.tga"   # a large write: 8.7 MB
batch "$SAMPLE" --scale-up 3 "$WORK/big-old.tga"
chmod 644 "$WORK"/*.tga

# no_leftovers DIR...: fails when a DIR holds a hidden temporary or backup file.
no_leftovers() {
    local d left
    for d; do
        left=$(find "$d" -maxdepth 2 \( -name '.*.??????' -o -name '*.pixquill-backup' \) 2>/dev/null)
        [ -z "$left" ] || fail "left behind: $left"
    done
}

# the same image under a name: NAME holds the new image
is_image() { cmp -s "$1" "$WORK/image.tga" || fail "$WHO: $1 does not hold the new image"; }

# Everyone's cases; RUN is how pixquill-batch runs (as whom), ME the uid:gid
# of that user, OTHER another user's.
cases() {
    local dir="$WORK/$WHO"
    mkdir "$dir"
    chown "$ME" "$dir"
    run() { "${RUN[@]}" "$B" "$@"; }

    # --- descriptors: written where they point, after what is there
    ln -s /dev/stdout "$dir/so.tga"
    echo important > "$dir/log.txt"
    run "$WORK/image.tga" "$dir/so.tga" >> "$dir/log.txt" || fail "$WHO: appending through /dev/stdout"
    { echo important; cat "$WORK/image.tga"; } | cmp -s - "$dir/log.txt" || fail "$WHO: the log lost its line"
    [ -L "$dir/so.tga" ] || fail "$WHO: the link was replaced"
    { echo HEADER; run "$WORK/image.tga" "$dir/so.tga"; echo TRAILER; } > "$dir/all.bin"
    { echo HEADER; cat "$WORK/image.tga"; echo TRAILER; } | cmp -s - "$dir/all.bin" || fail "$WHO: HEADER or TRAILER lost"
    run "$WORK/image.tga" "$dir/so.tga" | cat > "$dir/piped.bin"
    is_image "$dir/piped.bin"
    for spelt in /dev/fd/1 /proc/self/fd/1; do
        ln -sf "$spelt" "$dir/fd.tga"
        printf 'early\n' > "$dir/fd.log"
        run "$WORK/image.tga" "$dir/fd.tga" >> "$dir/fd.log" || fail "$WHO: writing to $spelt"
        { printf 'early\n'; cat "$WORK/image.tga"; } | cmp -s - "$dir/fd.log" || fail "$WHO: $spelt"
    done
    # another process's descriptor, opened for appending or not, at its offset
    if [ "$WHO" = root ]; then
        local holder mode
        for mode in '>' '>>'; do
            rm -f "$dir/held.log"
            if [ "$mode" = '>' ]; then
                (printf 'early\n'; exec sleep 60) > "$dir/held.log" &
            else
                (printf 'early\n'; exec sleep 60) >> "$dir/held.log" &
            fi
            holder=$!
            poll 10 test -s "$dir/held.log" || fail "the holder never wrote"
            ln -sf "/proc/$holder/fd/1" "$dir/held.tga"
            run "$WORK/image.tga" "$dir/held.tga" 2> "$WORK/err" || fail "writing to another's descriptor: $(cat "$WORK/err")"
            kill "$holder"
            wait "$holder" 2>/dev/null
            { printf 'early\n'; cat "$WORK/image.tga"; } | cmp -s - "$dir/held.log" || fail "another's descriptor ($mode)"
        done
    fi
    no_leftovers "$dir"

    # --- a group member's save keeps the group: the owner's file (rename)
    # and another owner's (in place)
    mkdir "$dir/group"
    chown "$ME" "$dir/group"
    cp "$WORK/old.tga" "$dir/group/mine.tga"
    chown "${ME%:*}:100" "$dir/group/mine.tga"
    cp "$WORK/old.tga" "$dir/group/theirs.tga"
    chown "${OTHER%:*}:100" "$dir/group/theirs.tga"
    chmod 660 "$dir/group/mine.tga" "$dir/group/theirs.tga"
    for f in mine theirs; do
        local before
        before=$(stat -c '%u:%g %a' "$dir/group/$f.tga")
        run "$WORK/image.tga" "$dir/group/$f.tga" 2> "$WORK/err" || fail "$WHO: group save of $f: $(cat "$WORK/err")"
        is_image "$dir/group/$f.tga"
        [ "$(stat -c '%u:%g %a' "$dir/group/$f.tga")" = "$before" ] ||
            fail "$WHO: $f.tga was $before, is $(stat -c '%u:%g %a' "$dir/group/$f.tga")"
    done
    no_leftovers "$dir/group" "$TMPDIR"

    # --- an access ACL and an extended attribute are kept; a new file in a
    # directory with a default ACL gets what touch gives it, and a replaced
    # file there keeps having no ACL
    probe="$dir/probe"
    if touch "$probe" && setfacl -m u:daemon:r-- "$probe" 2>/dev/null && setfattr -n user.x -v 1 "$probe" 2>/dev/null; then
        mkdir "$dir/acl"
        chown "$ME" "$dir/acl"
        cp "$WORK/old.tga" "$dir/acl/f.tga"
        chown "$ME" "$dir/acl/f.tga"
        chmod 600 "$dir/acl/f.tga"
        setfacl -m u:daemon:rw- "$dir/acl/f.tga"
        setfattr -n user.comment -v "kept as it was" "$dir/acl/f.tga"
        getfacl -cp "$dir/acl/f.tga" > "$WORK/acl.before"
        run "$WORK/image.tga" "$dir/acl/f.tga" 2> "$WORK/err" || fail "$WHO: ACL save: $(cat "$WORK/err")"
        is_image "$dir/acl/f.tga"
        getfacl -cp "$dir/acl/f.tga" | diff "$WORK/acl.before" - > "$WORK/diff" || fail "$WHO: the ACL changed: $(cat "$WORK/diff")"
        [ "$(getfattr --only-values -n user.comment "$dir/acl/f.tga")" = "kept as it was" ] ||
            fail "$WHO: the extended attribute was lost"
        [ "$(stat -c %a "$dir/acl/f.tga")" = 660 ] || fail "$WHO: the mode with ACL is $(stat -c %a "$dir/acl/f.tga")"
        mkdir "$dir/default"
        chown "$ME" "$dir/default"
        setfacl -d -m u:daemon:rw-,m::rw- "$dir/default"
        run "$WORK/image.tga" "$dir/default/new.tga" || fail "$WHO: a new file in a default-ACL directory"
        "${RUN[@]}" touch "$dir/default/touched"
        [ "$(getfacl -cp "$dir/default/new.tga")" = "$(getfacl -cp "$dir/default/touched")" ] ||
            fail "$WHO: the new file's ACL: $(getfacl -cp "$dir/default/new.tga")"
        [ "$(stat -c %a "$dir/default/new.tga")" = "$(stat -c %a "$dir/default/touched")" ] || fail "$WHO: the new file's mode"
        cp "$WORK/old.tga" "$dir/default/plain.tga"
        chown "$ME" "$dir/default/plain.tga"
        setfacl -b "$dir/default/plain.tga"
        chmod 644 "$dir/default/plain.tga"
        run "$WORK/image.tga" "$dir/default/plain.tga" || fail "$WHO: a replaced file in a default-ACL directory"
        [ -z "$(getfattr -m - -d "$dir/default/plain.tga" 2>/dev/null)" ] || fail "$WHO: the replaced file got an ACL"
        [ "$(stat -c %a "$dir/default/plain.tga")" = 644 ] || fail "$WHO: the replaced file's mode"
        no_leftovers "$dir/acl" "$dir/default" "$TMPDIR"
    else
        skip "no setfacl or setfattr, or no ACLs and attributes here: the ACL cases are not run"
    fi
    rm -f "$probe"

    # --- a new file without a default ACL: the umask decides
    for mask in 022 027 077 000; do
        rm -f "$dir/masked.tga" "$dir/touched"
        (umask "$mask"; run "$WORK/image.tga" "$dir/masked.tga"; "${RUN[@]}" touch "$dir/touched") ||
            fail "$WHO: saving under umask $mask"
        [ "$(stat -c %a "$dir/masked.tga")" = "$(stat -c %a "$dir/touched")" ] ||
            fail "$WHO: umask $mask gave $(stat -c %a "$dir/masked.tga")"
    done

    # --- both names of a hard-linked file show the new image
    mkdir "$dir/links"
    chown "$ME" "$dir/links"
    cp "$WORK/old.tga" "$dir/links/one.tga"
    chown "$ME" "$dir/links/one.tga"
    ln "$dir/links/one.tga" "$dir/links/two.tga"
    run "$WORK/image.tga" "$dir/links/one.tga" || fail "$WHO: saving a hard-linked file"
    is_image "$dir/links/one.tga"
    is_image "$dir/links/two.tga"
    [ "$(stat -c %h:%i "$dir/links/one.tga")" = "$(stat -c %h:%i "$dir/links/two.tga")" ] || fail "$WHO: the link broke"
    no_leftovers "$dir/links" "$TMPDIR"

    # --- a sticky directory with another user's writable file
    mkdir "$dir/sticky"
    chmod 1777 "$dir/sticky"
    cp "$WORK/old.tga" "$dir/sticky/theirs.tga"
    chown "$OTHER" "$dir/sticky/theirs.tga"
    chmod 666 "$dir/sticky/theirs.tga"
    run "$WORK/image.tga" "$dir/sticky/theirs.tga" 2> "$WORK/err" || fail "$WHO: sticky save: $(cat "$WORK/err")"
    is_image "$dir/sticky/theirs.tga"
    [ "$(stat -c '%u:%g %a' "$dir/sticky/theirs.tga")" = "$OTHER 666" ] || fail "$WHO: the sticky file changed hands"
    no_leftovers "$dir/sticky" "$TMPDIR"
    # no room for a backup anywhere: refused before the input is even opened
    # (a FIFO that nobody writes to)
    local mnt="$dir/full"
    mkdir "$mnt"
    if mount -t tmpfs -o size=1M,nr_inodes=3,mode=1777 tmpfs "$mnt" 2>/dev/null; then
        cp "$WORK/old.tga" "$mnt/theirs.tga"
        : > "$mnt/filler"   # the root and two files: no inode is left
        chown "$OTHER" "$mnt/theirs.tga"
        chmod 666 "$mnt/theirs.tga"
        mkfifo "$dir/fifo.tga"
        XDG_CACHE_HOME="$mnt" TMPDIR="$mnt" timeout 20 "${RUN[@]}" "$B" "$dir/fifo.tga" "$mnt/theirs.tga" 2> "$WORK/err"
        local status=$?
        [ "$status" -eq 1 ] || fail "$WHO: the doomed sticky save was not refused at once (status $status)"
        grep -q "$mnt/theirs.tga: cannot open file: .*: no room for a backup copy" "$WORK/err" ||
            fail "$WHO: no clear reason: $(cat "$WORK/err")"
        [ "$WHO" = root ] || grep -q "cannot replace $mnt/theirs.tga in the sticky directory '$mnt'" "$WORK/err" ||
            fail "$WHO: the sticky directory is not named: $(cat "$WORK/err")"
        cmp -s "$mnt/theirs.tga" "$WORK/old.tga" || fail "$WHO: the refused file changed"
        # a second name, in the filler's place
        rm "$mnt/filler"
        ln "$mnt/theirs.tga" "$mnt/linked.tga" || fail "no hard link"
        XDG_CACHE_HOME="$mnt" TMPDIR="$mnt" "${RUN[@]}" "$B" "$WORK/image.tga" "$mnt/linked.tga" 2> "$WORK/err" &&
            fail "$WHO: a hard-linked file was saved without a backup copy"
        grep -q "cannot keep the hard links of $mnt/linked.tga: no room for a backup copy; make room beside it" \
            "$WORK/err" || fail "$WHO: no clear reason: $(cat "$WORK/err")"
        cmp -s "$mnt/theirs.tga" "$WORK/old.tga" || fail "$WHO: the refused hard-linked file changed"
        umount "$mnt"
    else
        skip "no tmpfs can be mounted here: the refused sticky save is not run"
    fi

    # --- every terminating signal during a large write, replaced and in place
    if strace -f -o /dev/null true 2>/dev/null; then
        local sig mode tracer pid status
        mkdir "$dir/sig"
        chown "$ME" "$dir/sig"
        for mode in replaced in-place; do
            for sig in HUP INT QUIT TERM PIPE ALRM USR1 USR2 XCPU VTALRM PROF; do
                rm -f "$dir/sig/"*
                cp "$WORK/big-old.tga" "$dir/sig/t.tga"
                chown "$ME" "$dir/sig/t.tga"
                [ "$mode" = in-place ] && ln "$dir/sig/t.tga" "$dir/sig/t2.tga"
                # job control: a background job would ignore SIGINT and SIGQUIT
                set -m
                strace -f -o /dev/null -e trace=write -e inject=write:delay_enter=200000 \
                    "${RUN[@]}" "$B" "$WORK/big.tga" "$dir/sig/t.tga" 2>/dev/null &
                tracer=$!
                set +m
                if [ "$mode" = replaced ]; then
                    started() { [ -n "$(find "$dir/sig" -maxdepth 1 -name '.t.tga.*' -size +0)" ]; }
                else
                    started() { ! cmp -s -n 18 "$dir/sig/t.tga" "$WORK/big-old.tga"; }
                fi
                poll 30 started || fail "$WHO: the $mode write never started"
                pid=$(pgrep -P "$tracer")
                [ -n "$pid" ] || fail "$WHO: no pixquill-batch under strace"
                kill -"$sig" "$pid"
                wait "$tracer"
                status=$?
                [ "$status" -eq $((128 + $(kill -l "$sig"))) ] || fail "$WHO: $mode: not ended by SIG$sig (status $status)"
                cmp -s "$dir/sig/t.tga" "$WORK/big-old.tga" || fail "$WHO: $mode: SIG$sig left the file changed"
                [ "$mode" = replaced ] || cmp -s "$dir/sig/t2.tga" "$WORK/big-old.tga" || fail "$WHO: SIG$sig: t2.tga"
                no_leftovers "$dir/sig" "$TMPDIR"
            done
        done
    else
        skip "strace cannot trace here: the signals during a write are not sent"
    fi

    # --- fsync only when asked for
    if strace -f -o /dev/null true 2>/dev/null; then
        syncs() {  # syncs ARGS...: how many fsync-like calls a run makes
            # (a sanitizer's leak check cannot run under a tracer)
            ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
                strace -f -qq -o "$WORK/trace" -e trace=fsync,fdatasync,sync_file_range,syncfs,sync \
                "${RUN[@]}" "$B" "$@" 2>/dev/null || fail "$WHO: pixquill-batch $* failed"
            grep -cE '(fsync|fdatasync|sync_file_range|syncfs|sync)\(' "$WORK/trace"
        }
        rm -f "$dir/sync.tga"
        [ "$(syncs "$WORK/image.tga" "$dir/sync.tga")" -eq 0 ] || fail "$WHO: a new file was flushed: $(cat "$WORK/trace")"
        [ "$(syncs "$WORK/image.tga" "$dir/sync.tga")" -eq 0 ] || fail "$WHO: a replaced file was flushed"
        [ "$(syncs "$WORK/image.tga" --sync "$dir/sync.tga")" -ge 2 ] || fail "$WHO: --sync flushed no file and directory"
        rm -f "$dir/sync.tga"
        [ "$(syncs "$WORK/image.tga" --sync "$dir/sync.tga")" -ge 2 ] || fail "$WHO: --sync flushed no new file"
        is_image "$dir/sync.tga"
    fi
}

WHO=root RUN=() ME=0:0 OTHER=65534:65534
cases
if setpriv --reuid=65534 --regid=65534 --groups=100 "$B" --version > /dev/null 2>&1; then
    WHO=user RUN=(setpriv --reuid=65534 --regid=65534 --groups=100) ME=65534:65534 OTHER=0:0
    cases
else
    skip "cannot run as another user: the ordinary user's cases are not run"
fi

# --- the editor's Save: flushed to the disk, and to a link to /dev/stdout
# written after what the editor's output holds
batch "$SAMPLE" "$WORK/expected.tga"
if strace -f -o /dev/null true 2>/dev/null; then
    strace -f -qq -o "$WORK/trace" -e trace=fsync,fdatasync "$PIXQUILL" "$SAMPLE" > "$WORK/stdout" 2> "$WORK/stderr" &
    tracer=$!
    traced() { PID=$(pgrep -P "$tracer"); [ -n "$PID" ]; }
    poll 10 traced || fail "the editor did not start under strace"
    poll 20 find_main || fail "no main window appeared under strace"
    press Save
    answer_input "synced.tga"
    wait_file "$WORK/synced.tga"
    poll 10 cmp -s "$WORK/synced.tga" "$WORK/expected.tga" || fail "the editor's save differs"
    kill "$PID"
    wait "$tracer"
    PID=""
    [ "$(grep -c 'fsync(' "$WORK/trace")" -ge 2 ] || fail "the editor's Save flushed no file and directory: $(cat "$WORK/trace")"
fi
ln -s /dev/stdout "$WORK/so.tga"
echo "what was there" > "$WORK/log.txt"
"$PIXQUILL" "$SAMPLE" >> "$WORK/log.txt" 2> "$WORK/stderr" &
PID=$!
poll 20 find_main || fail "no main window appeared"
press Save
answer_input "so.tga"
answer "Replace file" r
logged() { { echo "what was there"; cat "$WORK/expected.tga"; } | cmp -s - "$WORK/log.txt"; }
poll 10 logged || fail "the editor's output lost what it held, or the image is not after it"
[ -L "$WORK/so.tga" ] || fail "the link was replaced"
quit_editor
no_leftovers "$WORK" "$TMPDIR"
pass
