#!/bin/bash
# OUTPUT named as a descriptor (/dev/stdout, /dev/stderr, /dev/fd/N,
# /proc/self/fd/N) with --format: written where it points, in a pipeline,
# into a file opened by the shell, after what that file holds; without
# --format refused before the work.
. "$(dirname "$0")/common.bash"

for f in tga png pam; do
    "$B" "$SAMPLE" --to-bw "want.$f" || fail "the $f result"
done
"$B" "$SAMPLE" --to-bw --format png /dev/stdout | cat > piped.png || fail "/dev/stdout in a pipeline"
cmp -s piped.png want.png || fail "/dev/stdout in a pipeline: not the PNG result"
"$B" "$SAMPLE" --to-bw --format tga /dev/stderr 2> err.tga || fail "/dev/stderr"
cmp -s err.tga want.tga || fail "/dev/stderr: not the TGA result"
printf 'first line\n' > fd.log
"$B" "$SAMPLE" --to-bw --format pam /dev/fd/3 3>> fd.log || fail "/dev/fd/3"
{ printf 'first line\n'; cat want.pam; } | cmp -s - fd.log || fail "/dev/fd/3: not the line and then the PAM result"
"$B" "$SAMPLE" --to-bw --format tga /proc/self/fd/4 4> self.tga || fail "/proc/self/fd/4"
cmp -s self.tga want.tga || fail "/proc/self/fd/4: not the TGA result"
# without --format: a usage error, nothing written
"$B" "$SAMPLE" --to-bw /dev/stdout > none.out 2> none.err
[ $? = 2 ] || fail "/dev/stdout without --format: exit $? ($(cat none.err))"
grep -qF "OUTPUT '/dev/stdout' (a descriptor) needs --format tga, pam or png" none.err || fail "no reason: $(cat none.err)"
[ ! -s none.out ] || fail "/dev/stdout without --format wrote something"
# a descriptor that is not open: refused before the work
"$B" "$SAMPLE" --to-bw --format tga /dev/fd/9 2> closed.err && fail "/dev/fd/9 (not open) was accepted"
grep -q "descriptor 9 is not open" closed.err || fail "closed descriptor: $(cat closed.err)"
exit 0
