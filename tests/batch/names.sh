#!/bin/bash
# File names as --info and --check print them: names in UTF-8, with bytes
# that are no UTF-8, quotes, backslashes, tabs and newlines come back out of
# --info --json as the same bytes, and no name can put a line of its own
# into the prose of --info or --check.
. "$(dirname "$0")/common.bash"

python3 - "$B" "$SAMPLE" <<'PY' || fail "names"
import json, os, shlex, subprocess, sys
batch, sample = sys.argv[1], sys.argv[2]
data = open(sample, 'rb').read()
names = [b'caf\xc3\xa9.tga', b'\xe6\x97\xa5\xe6\x9c\xac.tga', b'latin1-\xe9.tga', b'half-\xe2\x82.tga',
         b'quote"and\\back.tga', b"it's.tga", b'tab\there.tga', b'x.tga: OK\nbad.tga', b'\n', b'del\x7f.tga',
         b'over\xc0\xaflong.tga', b'sur\xed\xa0\x80.tga']
for n in names:
    open(n, 'wb').write(data)
# one broken file whose name forges a sound file's line
forged = b'x.tga: OK\nbroken.tga'
open(forged, 'wb').write(b'\0' * 17)
args = [os.fsdecode(n) for n in names + [forged]]
out = subprocess.run([batch, '--info', '--json'] + args, capture_output=True).stdout
lines = out.split(b'\n')[:-1]
assert len(lines) == len(args), lines
for n, line in zip(names + [forged], lines):
    obj = json.loads(line)
    back = obj['file'].encode('utf-8', 'surrogateescape')
    assert back == n, (n, back, line)
    try:
        n.decode('utf-8')
        valid = True
    except UnicodeDecodeError:
        valid = False
    assert ('file_escape' in obj) == (not valid), (n, obj)
    if valid and any(c >= 0x80 for c in n):
        # valid UTF-8 is written as it stands, not escaped
        assert n in line, line
for mode in (['--info'], ['--check']):
    r = subprocess.run([batch] + mode + args, capture_output=True)
    lines = r.stdout.split(b'\n')[:-1]
    # one line a file for --info; --check adds its findings, each after the name
    if mode == ['--info']:
        assert len(lines) == len(args), lines
    for line in lines:
        assert not line.startswith(b'bad.tga') and not line.startswith(b'broken.tga'), (mode, line)
    assert b'x.tga: OK' not in [l for l in lines], (mode, lines)
    # the quoted names read back as the names through a shell's quoting
    for n in names + [forged]:
        if any(c < 0x20 or c == 0x7f for c in n):
            quoted = [l for l in lines if l.startswith(b"'") or l.startswith(b"$'")]
            assert quoted, (mode, n)
    if mode == ['--check']:
        assert r.returncode == 1, r.returncode
# the prose of a name with a newline is shell-quoted and reads back as it
r = subprocess.run([batch, '--info', os.fsdecode(forged)], capture_output=True)
quoted = r.stdout.split(b': error')[0].decode()
back = subprocess.run(['bash', '-c', 'printf %s ' + quoted], capture_output=True).stdout
assert back == forged, (quoted, back)
PY
echo ok
