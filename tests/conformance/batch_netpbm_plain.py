#!/usr/bin/python3
"""pixquill-batch reads the PBM, PGM and PPM files that netpbm's own tools
make, plain (P1, P2, P3) and binary PBM (P4), to the pixels netpbm gives:
pbmmake and pamditherbw make bitmaps (pamditherbw | pamtopnm gives PBM),
pnmtoplainpnm the plain forms, pgmramp and ppmpat grey and colour images
(at MAXVAL 255 and 1000). Each is read from its file and from a pipe, and
two of them one after the other on one pipe are read whole by two readers in
turn. The pixels netpbm gives are pamtopam's samples of the file, scaled to
255 by pamdepth as the reader scales them.

Environment: PIXQUILL_BATCH (the binary), PIXQUILL_SOURCE_DIR (the project).
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from conformance import BATCH, batch, check, finish, run  # noqa: E402


def pam_pixels(data):
    """Width, height and RGBA bytes of a PAM file of 8-bit samples."""
    end = data.index(b"ENDHDR\n") + 7
    fields = dict(line.split(" ", 1) for line in data[:end].decode().split("\n")[1:] if " " in line)
    w, h, depth = int(fields["WIDTH"]), int(fields["HEIGHT"]), int(fields["DEPTH"])
    samples = data[end:end + w * h * depth]
    out = bytearray()
    for i in range(w * h):
        s = samples[i * depth:(i + 1) * depth]
        if depth == 1:
            out += bytes([s[0], s[0], s[0], 255])
        else:
            out += bytes([s[0], s[1], s[2], 255])
    return w, h, bytes(out)


def netpbm_rgba(path):
    """What netpbm makes of the file: its samples at MAXVAL 255 (PBM's 1
    black), as a PAM file."""
    data = open(path, "rb").read()
    return pam_pixels(run(["pamdepth", "255"], stdin=run(["pamtopam"], stdin=data)))


def ours(args, stdin=None):
    p = batch(*args, "--format", "pam", "-", stdin=stdin)
    return pam_pixels(p.stdout) if p.returncode == 0 else None


with tempfile.TemporaryDirectory() as tmp:
    def path(name):
        return os.path.join(tmp, name)

    def save(name, data):
        open(path(name), "wb").write(data)
        return name

    binary = {
        "gray.pbm": run(["pbmmake", "-gray", "37", "11"]),
        "white.pbm": run(["pbmmake", "-white", "9", "3"]),
        "black.pbm": run(["pbmmake", "-black", "8", "2"]),
        "ramp.pgm": run(["pgmramp", "-diag", "29", "13"]),
        "ramp1000.pgm": run(["pamdepth", "1000"], stdin=run(["pgmramp", "-lr", "17", "5"])),
        "pattern.ppm": run(["ppmpat", "-madras", "23", "14"]),
        "pattern1000.ppm": run(["pamdepth", "1000"], stdin=run(["ppmpat", "-tartan", "19", "7"])),
    }
    binary["dither.pbm"] = run(["pamtopnm"], stdin=run(["pamditherbw"], stdin=binary["ramp.pgm"]))
    binary["dither-fs.pbm"] = run(["pamtopnm"], stdin=run(["pamditherbw", "-fs"], stdin=binary["pattern.ppm"]))
    files = []
    for name, data in binary.items():
        files.append(save(name, data))
        files.append(save("plain-" + name, run(["pnmtoplainpnm"], stdin=data)))
    kinds = {open(path(f), "rb").read(2) for f in files}
    check(kinds == {b"P1", b"P2", b"P3", b"P4", b"P5", b"P6"}, f"the kinds made: {sorted(kinds)}")

    for name in files:
        expected = netpbm_rgba(path(name))
        data = open(path(name), "rb").read()
        check(ours([path(name)]) == expected, f"{name} read from its file")
        check(ours(["-"], stdin=data) == expected, f"{name} read from a pipe")
        # two on one pipe (and in one file as standard input): the first
        # reader leaves the second image whole
        with open(path("two"), "wb") as two:
            two.write(data + data)
        for how in ("pipe", "file"):
            both = ["sh", "-c", '"$0" - --format pam "$1" && "$0" - --format pam "$2"', BATCH, path("a.pam"),
                    path("b.pam")]
            if how == "pipe":
                r = subprocess.run(both, input=data + data, stderr=subprocess.PIPE)
            else:
                r = subprocess.run(both, stdin=open(path("two"), "rb"), stderr=subprocess.PIPE)
            check(r.returncode == 0, f"{name} twice on one {how}: {r.stderr.decode(errors='replace')}")
            if r.returncode == 0:
                for out in ("a.pam", "b.pam"):
                    check(pam_pixels(open(path(out), "rb").read()) == expected, f"{name} twice on one {how}: {out}")
        info = batch("--info", path(name))
        check(info.returncode == 0 and b" x " in info.stdout, f"--info {name}: {info.stdout!r}")

sys.exit(finish("P1 to P6 files of netpbm's tools read as netpbm reads them, from files and pipes"))
