#!/bin/bash
# Replacing files whose mode has the set-user-ID, set-group-ID or sticky bit,
# as root and (through setpriv) as the user nobody, who is a member of group
# 100 too: the mode stays, with the new image (a write clears those bits, so
# they are set again after it); another user's set-user-ID file, which nobody
# could only write in place and so would clear, is refused before the work. An append-only file (chattr
# +a) is refused by the check before the work, unchanged. Extended
# attributes: root keeps trusted.* ones; nobody keeps every attribute it can
# see (trusted.* ones it cannot see).
. "$(dirname "$0")/common.bash"
chmod 755 "$WORK"
"$B" "$SAMPLE" new.tga || fail "the new image"
"$B" "$SAMPLE" --to-bw old.tga || fail "the old image"
chmod 644 new.tga old.tga
[ "$(id -u)" = 0 ] || skip "runs as root (and as nobody through setpriv)"
users=(root)
setpriv --reuid=65534 --regid=65534 --groups=100 "$B" --version > /dev/null 2>&1 && users+=(nobody) ||
    echo "setpriv cannot switch to nobody here: root only"

for who in "${users[@]}"; do
    if [ "$who" = root ]; then RUN=(); ME=0:0; else RUN=(setpriv --reuid=65534 --regid=65534 --groups=100); ME=65534:65534; fi
    dir="$WORK/$who"
    mkdir "$dir" && chown "$ME" "$dir"
    export TMPDIR="$dir"  # a backup copy where the user may write
    # mode, owner:group of the file (the user's own, or another group)
    for c in 4755:$ME 2755:$ME 1755:$ME 6755:$ME 7755:$ME 6775:${ME%%:*}:100 2775:${ME%%:*}:100; do
        mode=${c%%:*} owner=${c#*:}
        f="$dir/m$mode.tga"
        rm -f "$f"
        cp old.tga "$f" && chown "$owner" "$f" && chmod "$mode" "$f"
        "${RUN[@]}" "$B" new.tga "$f" 2> err || fail "$who: replacing a file of mode $mode ($owner): $(cat err)"
        cmp -s "$f" new.tga || fail "$who: mode $mode: not the new image"
        [ "$(stat -c '%a %u:%g' "$f")" = "$mode $owner" ] ||
            fail "$who: mode $mode ($owner) became $(stat -c '%a %u:%g' "$f")"
    done
    if [ "$who" = nobody ]; then
        # another user's set-user-ID file: written in place, a write would
        # clear the bit and nobody cannot set it again: refused before the work
        f="$dir/theirs.tga"
        cp old.tga "$f" && chmod 4777 "$f"
        "${RUN[@]}" "$B" new.tga --to-bw "$f" 2> err && fail "nobody: another user's set-user-ID file was written"
        grep -qF "cannot keep the set-user-ID and set-group-ID bits of $f either" err || fail "nobody: $(cat err)"
        cmp -s "$f" old.tga && [ "$(stat -c %a "$f")" = 4777 ] || fail "nobody: the set-user-ID file changed"
    fi
    # append-only: refused before the work, as it stands
    f="$dir/append.tga"
    cp old.tga "$f" && chown "$ME" "$f"
    if chattr +a "$f" 2> /dev/null; then
        "${RUN[@]}" "$B" new.tga --to-bw --scale-up 2 "$f" 2> err && fail "$who: an append-only file was replaced"
        grep -qF "$f: cannot open file: the file may not be written: it is append-only (chattr)" err ||
            fail "$who: append-only: $(cat err)"
        chattr -a "$f"
        cmp -s "$f" old.tga || fail "$who: the append-only file changed"
    else
        echo "SKIP (part): $WORK has no append-only attribute (chattr +a failed)"
    fi
    # extended attributes
    f="$dir/attrs.tga"
    cp old.tga "$f" && chown "$ME" "$f"
    if setfattr -n user.note -v kept "$f" 2> /dev/null && setfattr -n trusted.note -v root "$f" 2> /dev/null; then
        "${RUN[@]}" "$B" new.tga "$f" 2> err || fail "$who: replacing a file with attributes: $(cat err)"
        cmp -s "$f" new.tga || fail "$who: attributes: not the new image"
        [ "$(getfattr --only-values -n user.note "$f" 2> /dev/null)" = kept ] || fail "$who: user.note was lost"
        if [ "$who" = root ]; then
            [ "$(getfattr --only-values -n trusted.note "$f" 2> /dev/null)" = root ] || fail "root: trusted.note was lost"
        fi
    else
        echo "SKIP (part): $WORK has no user.* or trusted.* attributes"
    fi
done
exit 0
