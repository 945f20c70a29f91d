#!/bin/bash
# File names in pixquill-batch's own lines on standard error (errors,
# warnings, the notice of an interrupted save's backup, usage problems) and
# in --check's lines: a name holding control characters is quoted as a
# shell reads it back, so that it cannot start a line of its own; any
# other name, invalid UTF-8 included, stands as it is.
. "$(dirname "$0")/common.bash"

python3 - "$B" "$SAMPLE" <<'PY' || fail "names on standard error"
import os, subprocess, sys
batch, sample = sys.argv[1], sys.argv[2]
data = open(sample, 'rb').read()
bmp = b'BM6\0\0\0\0\0\0\x006\0\0\0(\0\0\0' + b'\0' * 100

# (name, shown as it is)
names = [
    (b'plain.tga', True),
    (b'latin1-\xe9.tga', True),
    (b'new\nline.tga', False),
    (b'x.tga: OK\nbad.tga', False),
    (b'tab\there.tga', False),
    (b'esc\x1b[31mred.tga', False),
    (b'mix\xff\x1b.tga', False),
]

def run(*args):
    return subprocess.run([batch] + list(args), capture_output=True)

def read_back(quoted):
    # what a shell makes of the quoted name
    return subprocess.run([b'bash', b'-c', b'printf %s ' + quoted], capture_output=True).stdout

def shown(line, before, after, name, plain):
    # the name's form between before and after in line, checked to be the
    # name itself (plain) or to read back as it
    assert line.startswith(before) and line.endswith(after), (line, before, after)
    q = line[len(before):len(line) - len(after)]
    if plain:
        assert q == name, (q, name)
    else:
        assert q != name and read_back(q) == name, (q, read_back(q), name)
    return q

P = b'pixquill-batch: '
for name, plain in names:
    for f in [name, b'f' + name, b't' + name, b'o' + name, b'.o' + name + b'.pixquill-backup']:
        if os.path.lexists(f):
            os.unlink(f)
    # a file that is missing
    r = run(name, b'out.tga')
    lines = r.stderr.split(b'\n')[:-1]
    assert r.returncode == 1 and len(lines) == 1, (name, r)
    shown(lines[0], P, b': cannot open file: No such file or directory', name, plain)
    # a foreign file
    open(b'f' + name, 'wb').write(bmp)
    r = run(b'f' + name, b'out.tga')
    lines = r.stderr.split(b'\n')[:-1]
    assert r.returncode == 1 and len(lines) == 1, (name, r)
    shown(lines[0], P, b': a BMP file; pixquill reads TGA, PNG and netpbm images', b'f' + name, plain)
    # a truncated file: read with a warning
    open(b't' + name, 'wb').write(data[:1000])
    r = run(b't' + name, b'out.tga')
    lines = r.stderr.split(b'\n')[:-1]
    assert r.returncode == 0 and len(lines) == 1, (name, r)
    shown(lines[0], P, b': warning: the file ends early; the missing pixels were filled', b't' + name, plain)
    # --check of the truncated and the foreign file: every line begins
    # with its file's name, the last FAILED
    r = run(b'--check', b't' + name, b'f' + name)
    lines = r.stdout.split(b'\n')[:-1]
    assert r.returncode == 1 and len(lines) == 4, (name, r)
    shown(lines[0], b'', b': truncated: the pixel data ends at byte 1000 with 327 of 135300 pixels',
          b't' + name, plain)
    shown(lines[1], b'', b': FAILED (1 finding)', b't' + name, plain)
    shown(lines[3], b'', b': FAILED (1 finding)', b'f' + name, plain)
    # an output beside an interrupted save's backup: refused, both named
    open(b'o' + name, 'wb').write(data)
    backup = b'.o' + name + b'.pixquill-backup'
    open(backup, 'wb').write(data)
    r = run(sample.encode(), b'o' + name)
    lines = r.stderr.split(b'\n')[:-1]
    assert r.returncode == 1 and len(lines) == 1, (name, r)
    head, rest = lines[0].split(b': cannot open file: a backup of ', 1)
    q = shown(head, P, b'', b'o' + name, plain)
    shown(rest, q + b' from an interrupted save is at ',
          b'; the file may be incomplete (put it back or remove it, then save again)', backup, plain)
    # an output in a directory that is not there: the directory named apart
    r = run(sample.encode(), b'nodir-' + name + b'/x.tga')
    lines = r.stderr.split(b'\n')[:-1]
    assert r.returncode == 1 and len(lines) == 1, (name, r)
    head, rest = lines[0].split(b': cannot open file: its directory ', 1)
    shown(head, P, b'', b'nodir-' + name + b'/x.tga', plain)
    d = rest[:len(rest) - len(b' cannot be reached: No such file or directory')]
    if plain:
        assert d == b"'nodir-" + name + b"'", d
    else:
        shown(rest, b'', b' cannot be reached: No such file or directory', b'nodir-' + name, False)
    # a usage problem: the output's name between quotes
    r = run(sample.encode(), name + b'.x')
    lines = r.stderr.split(b'\n')
    assert r.returncode == 2 and lines[1].startswith(b'usage: '), (name, r)
    q = lines[0][len(P + b"OUTPUT must end in .tga, .pam or .png, or be '-': "):]
    assert (q == b"'" + name + b".x'") if plain else read_back(q) == name + b'.x', (name, q)
print('names on standard error: %d names, 7 paths each' % len(names))
PY
echo ok
