#!/bin/bash
# pixquill-batch never destroys the only copy and never takes all memory:
# a save with no room for a temporary file writes the old file in place
# behind a backup copy elsewhere, or is refused before the work and keeps it
# byte for byte (no free inode; a read-only directory for an ordinary user); a write cut
# short (file-size limit, SIGTERM half-way) leaves no file under the final
# name; headers declaring far more than their files hold are refused for
# that, and files asking for more than the budget for that (the budget set
# by PIXQUILL_MEMORY_LIMIT, --memory-limit and prlimit --as;
# tests/batch/machine_memory.sh has the machine's own), each with a small
# peak RSS; a pipe is read no further than its header implies;
# /dev/zero is refused; the output is checked before the work; Ctrl+C during
# long work leaves nothing behind, after the progress line showed.
. "$(dirname "$0")/helpers/editor.bash"

B=$PIXQUILL_BATCH

# leftovers DIR: fails when DIR holds a hidden temporary file.
no_temp_in() {
    local left
    left=$(find "$1" -maxdepth 1 -name '.*.??????' 2>/dev/null)
    [ -z "$left" ] || fail "temporary files left behind: $left"
}

# tga_header TYPE WIDTH HEIGHT: the 18 bytes of a TGA header of that type
# (colour-mapped ones with a 2-entry map), followed by a few pixel bytes.
tga_header() {
    python3 - "$@" <<'EOF'
import struct, sys
t, w, h = (int(a) for a in sys.argv[1:])
mapped = t in (1, 9)
grey = t in (3, 11)
depth = 8 if mapped or grey else 32
head = struct.pack('<BBBHHBHHHHBB', 0, 1 if mapped else 0, t, 0, 2 if mapped else 0,
                   24 if mapped else 0, 0, 0, w, h, depth, 0 if mapped or grey else 8)
sys.stdout.buffer.write(head + (bytes(6) if mapped else b'') + bytes(64))
EOF
}

# run_rss CMD...: runs CMD and prints "STATUS PEAK_RSS_KIB".
run_rss() {
    python3 - "$@" <<'EOF'
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=open('rss.err', 'w'))
print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
EOF
}

"$B" "$SAMPLE" "$WORK/sample.tga" || fail "converting the sample"
"$B" "$SAMPLE" "$WORK/sample.pam" || fail "converting the sample to PAM"
"$B" "$SAMPLE" --scale-up 4 "$WORK/big.tga" || fail "scaling the sample"

# --- no free inode: nothing can be made beside the old file. It is written
# in place behind a backup copy elsewhere; with no room for a backup anywhere
# the save is refused before the work and the file stays byte for byte
mnt="$WORK/full"
mkdir "$mnt"
if mount -t tmpfs -o size=4M,nr_inodes=4 tmpfs "$mnt" 2>/dev/null; then
    trap 'umount "$mnt" 2>/dev/null; cleanup' EXIT
    printf 'old tga' > "$mnt/old.tga"
    printf 'old pam' > "$mnt/old.pam"
    printf 'x' > "$mnt/filler"   # the root, three files: no inode is left
    for args in "old.tga" "--rle old.tga" "old.pam"; do
        # shellcheck disable=SC2086
        (cd "$mnt" && XDG_CACHE_HOME="$mnt" TMPDIR="$mnt" "$B" "$WORK/sample.tga" --scale-up 2 $args) 2> "$WORK/err" &&
            fail "saving $args with no inode and no room for a backup succeeded"
        grep -q "no temporary file can be made in '.*': No space left on device: no room for a backup copy" "$WORK/err" ||
            fail "no clear reason for $args: $(cat "$WORK/err")"
    done
    [ "$(cat "$mnt/old.tga")" = "old tga" ] || fail "old.tga changed"
    [ "$(cat "$mnt/old.pam")" = "old pam" ] || fail "old.pam changed"
    [ "$(ls -A "$mnt" | wc -l)" -eq 3 ] || fail "files appeared: $(ls -A "$mnt")"
    # a backup copy in the temporary directory instead
    mkdir "$WORK/tmp"
    for f in old.tga old.pam; do
        (cd "$mnt" && TMPDIR="$WORK/tmp" "$B" "$WORK/sample.tga" "$f") 2> "$WORK/err" || fail "saving $f in place: $(cat "$WORK/err")"
        same_file "$mnt/$f" "$WORK/sample.${f#old.}"
    done
    [ "$(ls -A "$mnt" | wc -l)" -eq 3 ] || fail "files appeared: $(ls -A "$mnt")"
    [ -z "$(ls -A "$WORK/tmp")" ] || fail "backup copies left behind: $(ls -A "$WORK/tmp")"
    umount "$mnt"
else
    skip "no tmpfs can be mounted here: the no-inode case is not run"
fi

# --- an ordinary user whose file is writable, in a directory that is not:
# written in place behind a backup copy in the temporary directory; refused
# before the work when no backup copy can be made anywhere (root may write
# anywhere: as root, the user nobody through setpriv)
ro="$WORK/ro"
mkdir "$ro" "$WORK/tmp-user" "$WORK/closed"
chmod 755 "$WORK" "$ro" "$WORK/closed"
chmod 1777 "$WORK/tmp-user"
printf 'old' > "$ro/mine.tga"
chmod 644 "$WORK/sample.tga"
as_user=()
owner="$(id -u):$(id -g)"
if [ "$(id -u)" -eq 0 ]; then
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    owner=65534:65534
    chown 65534:65534 "$ro/mine.tga" || as_user=(false)
else
    chmod 555 "$ro" "$WORK/closed"
fi
if "${as_user[@]}" "$B" --version > /dev/null 2>&1; then
    XDG_CACHE_HOME="$WORK/closed" TMPDIR="$WORK/closed" "${as_user[@]}" \
        "$B" "$WORK/sample.tga" --scale-up 2 "$ro/mine.tga" 2> "$WORK/err" &&
        fail "saving in a read-only directory with no place for a backup succeeded"
    grep -q "no temporary file can be made in '$ro': Permission denied: no backup copy can be made (Permission denied)" \
        "$WORK/err" || fail "no clear reason: $(cat "$WORK/err")"
    [ "$(cat "$ro/mine.tga")" = "old" ] || fail "the ordinary user's file changed"
    no_temp_in "$ro"
    TMPDIR="$WORK/tmp-user" "${as_user[@]}" "$B" "$WORK/sample.tga" "$ro/mine.tga" \
        2> "$WORK/err" || fail "saving in place in a read-only directory: $(cat "$WORK/err")"
    same_file "$ro/mine.tga" "$WORK/sample.tga"
    [ "$(stat -c %u:%g "$ro/mine.tga")" = "$owner" ] || fail "the file changed hands"
    no_temp_in "$ro"
    [ -z "$(ls -A "$WORK/tmp-user")" ] || fail "backup copies left behind: $(ls -A "$WORK/tmp-user")"
else
    skip "cannot run as another user: the read-only directory case is not run"
fi
chmod 755 "$ro" "$WORK/closed"

# --- a write cut short by the file-size limit: the old file stays, a new
# one never appears
printf 'old' > "$WORK/old.tga"
prlimit --fsize=100000 "$B" "$WORK/big.tga" "$WORK/old.tga" 2> "$WORK/err" && fail "the limited write succeeded"
grep -q "cannot write to file: File too large" "$WORK/err" || fail "no clear reason: $(cat "$WORK/err")"
[ "$(cat "$WORK/old.tga")" = "old" ] || fail "old.tga changed by a failed write"
prlimit --fsize=100000 "$B" "$WORK/big.tga" "$WORK/new.pam" 2>/dev/null && fail "the limited PAM write succeeded"
[ -e "$WORK/new.pam" ] && fail "a partial new.pam was left"
no_temp_in "$WORK"

# --- SIGTERM half-way through a write (every write slowed down by strace)
if strace -f -o /dev/null true 2>/dev/null; then
    cut="$WORK/cut"
    mkdir "$cut"
    ln -s real.tga "$cut/link.tga"    # a dangling link as output
    strace -f -o /dev/null -e trace=write -e inject=write:delay_enter=300000 \
        "$B" "$WORK/big.tga" "$cut/link.tga" &
    tracer=$!
    has_temp() { [ -n "$(find "$cut" -maxdepth 1 -name '.real.tga.*')" ]; }
    poll 20 has_temp || fail "the write never started"
    pid=$(pgrep -P "$tracer")
    [ -n "$pid" ] || fail "no pixquill-batch under strace"
    kill -TERM "$pid"
    wait "$tracer"
    status=$?
    [ "$status" -eq 143 ] || fail "pixquill-batch did not end by SIGTERM (status $status)"
    [ -e "$cut/real.tga" ] && fail "a partial file carries the final name"
    [ "$(readlink "$cut/link.tga")" = real.tga ] || fail "the link changed"
    no_temp_in "$cut"
    # and uninterrupted, the link's file is made and the link kept
    "$B" "$WORK/sample.tga" "$cut/link.tga" || fail "writing through the link"
    [ -L "$cut/link.tga" ] && cmp -s "$cut/real.tga" "$WORK/sample.tga" || fail "the link was not written through"
else
    skip "strace cannot trace here: the SIGTERM-mid-write case is not run"
fi

# --- headers of every image type declaring far more than their files hold:
# refused for that at once, whatever the budget, with a small peak
for t in 1 2 3 9 10 11; do tga_header "$t" 65535 65535 > "$WORK/huge$t.tga"; done
printf 'P7\nWIDTH 2000000000\nHEIGHT 2000000000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' > "$WORK/huge.pam"
refused() {  # refused HOW FILE PATTERN CMD...: the run fails saying PATTERN, with a small peak
    local how=$1 file=$2 pattern=$3; shift 3
    read -r status rss <<< "$(run_rss "$@")"
    [ "$status" -eq 1 ] || fail "$how: $file was not refused (status $status)"
    grep -q "$pattern" rss.err || fail "$how: $file: $(cat rss.err)"
    [ "$rss" -lt 300000 ] || fail "$how: $file took $rss KiB before it was refused"
}
# a PAM file that short is refused for its length first: it comes through a
# pipe, which has no length, and whose image grows only with the data
printf '#!/bin/sh\nf=$1; shift; cat "$f" | "$@"\n' > "$WORK/piped.sh"
chmod +x "$WORK/piped.sh"
input_of() {  # input_of FILE: the arguments that read FILE
    case "$1" in
        *.pam) INPUT=("$WORK/piped.sh" "$WORK/$1") ; ARG=/dev/stdin ;;
        *) INPUT=() ; ARG="$WORK/$1" ;;
    esac
}
reason_of() {  # reason_of FILE: what the refusal of FILE says
    case "$1" in
        *.pam) REASON="PAM image data ends early" ;;
        *) REASON="unexpected end-of-file: declares 65535 x 65535 but holds at most .* of its pixels" ;;
    esac
}
for f in huge1.tga huge2.tga huge3.tga huge9.tga huge10.tga huge11.tga huge.pam; do
    input_of "$f"
    reason_of "$f"
    PIXQUILL_MEMORY_LIMIT=256M refused PIXQUILL_MEMORY_LIMIT "$f" "$REASON" "${INPUT[@]}" "$B" "$ARG" "$WORK/out.tga"
    refused --memory-limit "$f" "$REASON" "${INPUT[@]}" "$B" --memory-limit 1G "$ARG" "$WORK/out.tga"
    refused "the machine" "$f" "$REASON" "${INPUT[@]}" "$B" "$ARG" "$WORK/out.tga"
done

# --- run-length files of 32768 x 32768 that hold every pixel (a run of 128
# in each packet), colour-mapped and grey: refused by the budget, which is
# named, with a small peak
python3 - "$WORK" <<'PY'
import struct, sys
for t in (9, 11):
    mapped = t == 9
    head = struct.pack('<BBBHHBHHHHBB', 0, 1 if mapped else 0, t, 0, 2 if mapped else 0,
                       24 if mapped else 0, 0, 0, 32768, 32768, 8, 0)
    with open(f"{sys.argv[1]}/full{t}.tga", "wb") as f:
        f.write(head + (bytes(6) if mapped else b'') + b'\xff\x01' * (32768 * 32768 // 128))
PY
needs="out of memory: needs 4.0 GiB, only .* available"
for f in full9.tga full11.tga; do
    PIXQUILL_MEMORY_LIMIT=256M refused PIXQUILL_MEMORY_LIMIT "$f" "$needs (PIXQUILL_MEMORY_LIMIT)" \
        "$B" "$WORK/$f" "$WORK/out.tga"
    refused --memory-limit "$f" "$needs (--memory-limit)" "$B" --memory-limit 1G "$WORK/$f" "$WORK/out.tga"
done
if prlimit --as=2000000000 "$B" --version > /dev/null 2>&1; then
    for f in full9.tga full11.tga; do
        refused "prlimit --as" "$f" "$needs (RLIMIT_AS)" prlimit --as=2000000000 "$B" "$WORK/$f" "$WORK/out.tga"
    done
else
    skip "this build does not start under an address-space limit (a sanitizer build)"
fi
rm -f "$WORK/full9.tga" "$WORK/full11.tga"
# a scale-up past the budget is refused at once
PIXQUILL_MEMORY_LIMIT=64M "$B" "$WORK/sample.tga" --scale-up 30 "$WORK/out.tga" 2> "$WORK/err" &&
    fail "a scale-up past the budget ran"
grep -q "^Not enough memory to scale the image!$" "$WORK/err" || fail "scale-up: $(cat "$WORK/err")"
grep -q "^pixquill-batch: needs .* available (PIXQUILL_MEMORY_LIMIT)$" "$WORK/err" || fail "scale-up: $(cat "$WORK/err")"
[ -e "$WORK/out.tga" ] && fail "out.tga written"

# --- a pipe is read as far as its header implies: endless data after the
# image does not keep pixquill-batch reading
{ cat "$WORK/sample.tga"; cat /dev/zero; } | timeout 60 "$B" /dev/stdin "$WORK/piped.tga" ||
    fail "reading an image from an endless pipe failed"
same_file "$WORK/piped.tga" "$WORK/sample.tga"
{ cat "$WORK/sample.pam"; cat /dev/zero; } | timeout 60 "$B" /dev/stdin "$WORK/piped.pam" ||
    fail "reading a PAM image from an endless pipe failed"
same_file "$WORK/piped.pam" "$WORK/sample.pam"
timeout 60 "$B" /dev/zero "$WORK/zero.tga" 2> "$WORK/err" && fail "/dev/zero was read as an image"
grep -q "image has size 0" "$WORK/err" || fail "/dev/zero: $(cat "$WORK/err")"

# --- the output is checked before the input is opened: a FIFO with no
# writer as input would block forever otherwise
mkfifo "$WORK/fifo.tga"
timeout 60 "$B" "$WORK/fifo.tga" --scale-up 5 "$WORK/no/such/out.tga" 2> "$WORK/err"
[ $? -eq 1 ] || fail "a missing output directory was not found before the work"
grep -q "no/such/out.tga: cannot open file: its directory .* cannot be reached" "$WORK/err" ||
    fail "output check: $(cat "$WORK/err")"

# --- Ctrl+C during long work on a terminal: the progress line shows, and
# nothing is left behind
printf '\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\30\0\1\2\3' > "$WORK/one.tga"
# job control on: a background job of a script would ignore SIGINT otherwise,
# and an ignored SIGINT stays ignored
set -m
script -qfec "echo \$\$ > '$WORK/pid'; exec '$B' '$WORK/one.tga' --scale-up 8000 '$WORK/long.tga'" \
    "$WORK/terminal" > /dev/null 2>&1 &
term=$!
set +m
shows_progress() { grep -q 'pixquill-batch: --scale-up 8000: *[0-9]*%' "$WORK/terminal" 2>/dev/null; }
poll 120 shows_progress || fail "no progress line appeared: $(cat "$WORK/terminal")"
kill -INT "$(cat "$WORK/pid")"
wait "$term"
poll 10 test ! -e "/proc/$(cat "$WORK/pid")" || fail "Ctrl+C did not stop pixquill-batch"
[ -e "$WORK/long.tga" ] && fail "long.tga was left behind"
no_temp_in "$WORK"
pass
