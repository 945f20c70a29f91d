#!/usr/bin/python3
"""pixquill-batch in bounded memory, its peak resident memory measured by
/usr/bin/time (%M).

A header that declares gigabytes over almost no data (TGA of every image
type, compressed and not; a PNG cut short; PAM), from a file and from a pipe,
is refused with the reason, exit 1, no output, and a peak under 256 MB.
Files that lack only a tail (64 x 64 cut in half, 2048 x 2048 cut to 90 %)
load with the warning. --info of the headers takes --memory-limit and stays
under 64 MB. The 16,000,000 x 1 16-bit RGBA PNG under
--memory-limit 70M peaks under 110 MB (8,000,000 x 1 from a pipe under 40M,
likewise), refused with what it needs; a PNG output over the budget says how
much it needs, and one wider than a million pixels is written.

Exit 77 (skipped) without /usr/bin/time.
Environment: PIXQUILL_BATCH (the binary).
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib

BATCH = os.environ["PIXQUILL_BATCH"]
TIME = "/usr/bin/time"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, stdin=None):
    """(exit status, stderr of pixquill-batch, peak resident kB)."""
    with tempfile.NamedTemporaryFile() as times:
        p = subprocess.run([TIME, "-f", "%M", "-o", times.name, BATCH] + args, input=stdin,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
        peak = int(open(times.name).read().split()[-1])
    return p.returncode, p.stderr.decode(errors="replace"), peak


def tga(image_type, w, h, depth, data, descriptor=0, cmap=None):
    map_type, length, entry = (1, len(cmap) // 3, 24) if cmap else (0, 0, 0)
    head = struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, 0, length, entry, 0, 0, w, h, depth, descriptor)
    return head + (cmap or b"") + data


def png(w, h, depth, colour, idat):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0)) +
            chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def refused(name, data, reason, limit_kb=256 * 1024):
    for how in ("file", "pipe"):
        path = os.path.join(work, name)
        out = os.path.join(work, "out.tga")
        with open(path, "wb") as f:
            f.write(data)
        if how == "file":
            status, err, peak = run([path, out])
        else:
            status, err, peak = run(["-", out], stdin=data)
        what = f"{name} ({how})"
        check(status == 1, f"{what}: exit {status}: {err}")
        check(reason in err, f"{what}: no '{reason}' in: {err}")
        check(peak < limit_kb, f"{what}: peak {peak} kB")
        check(not os.path.exists(out), f"{what}: an output was written")


def main():
    if not os.access(TIME, os.X_OK):
        print(f"SKIP: {TIME} is not there to measure the peak memory")
        return 77
    # TGA of every image type, compressed and not, declaring gigabytes
    cmap = bytes(range(6))
    cases = [
        ("type1.tga", tga(1, 65535, 65535, 8, b"\1" * 100, cmap=cmap)),
        ("type2.tga", tga(2, 32768, 32768, 32, b"", 8)),
        ("type3.tga", tga(3, 65535, 65535, 8, b"\7" * 100)),
        ("type9.tga", tga(9, 60000, 60000, 8, b"\xff\1" * 10, cmap=cmap)),
        ("type10.tga", tga(10, 30000, 30000, 24, b"")),
        ("type10-mutated.tga", tga(10, 65287, 65285, 24, bytes((i * 37) & 0xFF for i in range(386)))),
        ("type11.tga", tga(11, 65535, 65535, 16, b"\xff\1\2" * 30)),
    ]
    for name, data in cases:
        w, h = struct.unpack("<HH", data[12:16])
        refused(name, data, f"unexpected end-of-file: declares {w} x {h} but holds at most ")
        # --info takes the limit, and answers in little memory
        status, err, peak = run(["--info", "--memory-limit", "64M", os.path.join(work, name)])
        check(status in (0, 1) and "usage" not in err, f"--info {name}: exit {status}: {err}")
        check(peak < 64 * 1024, f"--info {name}: peak {peak} kB")
    # a PNG cut short: 40000 x 40000 RGBA of which a few bytes of data
    full = zlib.compress(b"\0" * 4096)
    refused("cut.png", png(40000, 40000, 8, 6, full)[:-40],
            "PNG image data ends early: declares 40000 x 40000 but holds at most ")
    refused("huge.pam", b"P7\nWIDTH 100000\nHEIGHT 100000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + b"\0" * 64,
            "PAM image data ends early")

    # a missing tail within what a file may lack: the warning, the output
    for w, h, keep in ((64, 64, 0.5), (2048, 2048, 0.9)):
        data = tga(2, w, h, 24, bytes((i * 7) & 0xFF for i in range(w * h * 3)))
        data = data[:18 + int((len(data) - 18) * keep)]
        path, out = os.path.join(work, "short.tga"), os.path.join(work, "short-out.tga")
        with open(path, "wb") as f:
            f.write(data)
        status, err, _ = run([path, out])
        check(status == 0, f"{w} x {h} cut to {keep}: exit {status}: {err}")
        check("warning: the file ends early; the missing pixels were filled" in err, f"{w} x {h}: no warning: {err}")
        check(os.path.exists(out), f"{w} x {h}: no output")
        if os.path.exists(out):
            os.remove(out)

    # 16-bit RGBA rows of millions of pixels under a memory limit
    for w, limit, peak_mb, how in ((16000000, "70M", 110, "file"), (8000000, "40M", 70, "pipe")):
        data = png(w, 1, 16, 6, zlib.compress(b"\0" * (1 + w * 8), 9))
        path, out = os.path.join(work, "wide.png"), os.path.join(work, "wide.tga")
        with open(path, "wb") as f:
            f.write(data)
        args = ["--memory-limit", limit, out]
        status, err, peak = run([path] + args) if how == "file" else run(["-"] + args, stdin=data)
        what = f"{w} x 1 16-bit PNG under {limit} ({how}, {len(data) // 1024} KB)"
        check(peak < peak_mb * 1024, f"{what}: peak {peak} kB")
        check(status == 0 or (" available (--memory-limit)" in err and "needs " in err), f"{what}: {status}: {err}")
        check(status == 0 or not os.path.exists(out), f"{what}: refused but written")

    # a PNG output over the budget: what it needs
    pam = b"P7\nWIDTH 1000\nHEIGHT 1000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + os.urandom(4000000)
    path, out = os.path.join(work, "in.pam"), os.path.join(work, "out.png")
    with open(path, "wb") as f:
        f.write(pam)
    status, err, _ = run([path, "--memory-limit", "6M", out])
    check(status == 1, f"PNG output over the budget: exit {status}")
    check("out.png: out of memory: needs " in err and " available (--memory-limit)" in err,
          f"PNG output over the budget: {err}")
    check(not os.path.exists(out), "PNG output over the budget: written")
    status, err, _ = run([path, "--memory-limit", "64M", out])
    check(status == 0, f"PNG output within the budget: {err}")

    # wider than libpng's default limit for reading (a million pixels)
    pam = b"P7\nWIDTH 1200000\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + b"\0\0\0\xff" * 1200000
    with open(path, "wb") as f:
        f.write(pam)
    status, err, _ = run([path, out])
    check(status == 0, f"a PNG 1200000 pixels wide: {err}")
    if status == 0:
        with open(out, "rb") as f:
            check(struct.unpack(">I", f.read(20)[16:20])[0] == 1200000, "a PNG 1200000 pixels wide: its width")

    print("PASS" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


with tempfile.TemporaryDirectory() as work:
    sys.exit(main())
