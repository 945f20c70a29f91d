#!/usr/bin/python3
"""PNG streams bounded by their images: peak resident memory (/usr/bin/time
%M) and wall time of pixquill-batch on hostile and odd PNG input, from files
and pipes.

- The PNG signature followed by zeros on a pipe, under --memory-limit 2G:
  refused at the first chunk, in little memory and well under a second,
  whatever follows.
- A 1 x 1 PNG with 300 MB of ancillary chunks: read, --info and --check, from
  a file and a pipe, in a few MiB.
- A 130 KB 1-bit 32768 x 32768 PNG: --check and --info in a few MiB, reported
  OK under --memory-limit 256M (a sound file is no finding).
- Chunks out of order, a bad chunk type, a critical chunk unknown: refused at
  once from a pipe, whatever follows.
- Two PNGs one after the other on one pipe: two readers in turn each read
  their own whole.

The bounds are functional and generous (a shared machine): memory a few MiB
over the image's own need, a refused stream well under a second.
Exit 77 (skipped) without /usr/bin/time.
Environment: PIXQUILL_BATCH (the binary).
"""
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

BATCH = os.environ["PIXQUILL_BATCH"]
TIME = "/usr/bin/time"
SIGNATURE = b"\x89PNG\r\n\x1a\n"
MB = 1024  # kB
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def ihdr(w, h, depth, colour, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace))


def png(w, h, depth, colour, raw, extra=b""):
    return SIGNATURE + ihdr(w, h, depth, colour) + extra + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def feed(pipe, pieces):
    """Writes the pieces (bytes, or callables giving an iterator of bytes) to
    pipe until the reader closes it."""
    try:
        for piece in pieces:
            for block in (piece() if callable(piece) else [piece]):
                pipe.write(block)
    except (BrokenPipeError, OSError):
        pass
    finally:
        try:
            pipe.close()
        except OSError:
            pass


def run(args, pieces=None):
    """(exit status, stdout, stderr, peak resident kB, wall seconds); pieces
    are written to standard input by a thread."""
    with tempfile.NamedTemporaryFile() as times:
        start = time.monotonic()
        p = subprocess.Popen([TIME, "-f", "%M", "-o", times.name, BATCH] + args,
                             stdin=subprocess.PIPE if pieces is not None else subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        writer = None
        if pieces is not None:
            writer = threading.Thread(target=feed, args=(p.stdin, pieces))
            writer.start()
        out, err = p.communicate(timeout=120) if pieces is None else (p.stdout.read(), p.stderr.read())
        p.wait(timeout=120)
        wall = time.monotonic() - start
        if writer:
            writer.join(timeout=120)
        peak = int(open(times.name).read().split()[-1])
    return p.returncode, out, err.decode(errors="replace"), peak, wall


def zeros(total, block=1 << 20):
    def gen():
        left = total
        while left > 0:
            n = min(block, left)
            yield bytes(n)
            left -= n
    return gen


def main(work):
    if not os.access(TIME, os.X_OK):
        print(f"SKIP: {TIME} is not there to measure the peak memory")
        return 77
    out = os.path.join(work, "out.tga")

    # the signature and then zeros, 1 GB of them on offer
    status, _, err, peak, wall = run(["--memory-limit", "2G", "-", out], [SIGNATURE, zeros(1 << 30)])
    check(status == 1 and "bad PNG file" in err, f"signature + zeros: exit {status}: {err}")
    check(peak < 16 * MB, f"signature + zeros: peak {peak} kB")
    check(wall < 1.0, f"signature + zeros: {wall:.2f} s")
    for args in (["--check", "-"], ["--info", "-"]):
        status, text, err, peak, wall = run(args, [SIGNATURE, zeros(1 << 30)])
        check(status == 1 and b"bad PNG file" in text, f"{args} signature + zeros: exit {status}: {text!r} {err}")
        check(peak < 16 * MB and wall < 1.0, f"{args} signature + zeros: peak {peak} kB, {wall:.2f} s")

    # streams that break the rules early, a gigabyte of image data after
    big_idat = struct.pack(">I", 0x7FFFFFFF) + b"IDAT"
    for name, head, reason in (
            ("IDAT before IHDR", SIGNATURE + big_idat, "IHDR must come first"),
            ("a bad chunk type", SIGNATURE + ihdr(100000, 100000, 8, 6) + struct.pack(">I", 1 << 30) + b"ID@T",
             "invalid chunk type"),
            ("an unknown critical chunk", SIGNATURE + ihdr(100000, 100000, 8, 6) + chunk(b"ABCD", b"x") + big_idat,
             "ABCD: unknown critical chunk"),
            ("a palette image without PLTE", SIGNATURE + ihdr(100000, 100000, 8, 3) + big_idat,
             "Missing PLTE before IDAT"),
            ("a damaged IHDR", SIGNATURE + ihdr(100000, 100000, 8, 6)[:-1] + b"\0" + big_idat, "IHDR: CRC error")):
        status, _, err, peak, wall = run(["-", out], [head, zeros(1 << 30)])
        check(status == 1 and reason in err, f"{name}: exit {status}: {err}")
        check(peak < 16 * MB and wall < 1.0, f"{name}: peak {peak} kB, {wall:.2f} s")
        check(not os.path.exists(out), f"{name}: written")

    # a 1 x 1 image behind 300 MB of ancillary chunks
    body = bytes(range(256)) * 4096  # 1 MiB
    text = chunk(b"zTXt", body)
    n = 300
    tiny = png(1, 1, 8, 6, b"\0\x10\x20\x30\x40")
    head, rest = tiny[:33], tiny[33:]
    path = os.path.join(work, "ancillary.png")
    with open(path, "wb") as f:
        f.write(head)
        for _ in range(n):
            f.write(text)
        f.write(rest)
    pipe_pieces = [head, lambda: (text for _ in range(n)), rest]
    for args in ([path, out], ["-", out], ["--info", path], ["--info", "-"], ["--check", path], ["--check", "-"]):
        status, stdout, err, peak, wall = run(args, pipe_pieces if "-" in args else None)
        what = f"1 x 1 behind 300 MB of ancillary chunks {args[:-1] if args[-1] == out else args}"
        check(status == 0, f"{what}: exit {status}: {err} {stdout!r}")
        check(peak < 24 * MB, f"{what}: peak {peak} kB")
        if args[0] == "--check":
            check(stdout.endswith(b": OK\n"), f"{what}: {stdout!r}")
    os.remove(path)

    # 1 bit a pixel, 32768 x 32768, 134 MB of zeros in the image data
    row = b"\0" * (1 + 32768 // 8)
    z = zlib.compressobj(9)
    idat = b"".join(z.compress(row) for _ in range(32768)) + z.flush()
    sparse = SIGNATURE + ihdr(32768, 32768, 1, 0) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")
    path = os.path.join(work, "sparse.png")
    with open(path, "wb") as f:
        f.write(sparse)
    for args in (["--check", path], ["--check", "--memory-limit", "256M", path], ["--info", path],
                 ["--check", "--memory-limit", "256M", "-"]):
        status, stdout, err, peak, _ = run(args, [sparse] if "-" in args else None)
        what = f"{len(sparse) // 1024} KB 1-bit 32768 x 32768 {args[:-1]}"
        check(status == 0, f"{what}: exit {status}: {stdout!r} {err}")
        check(b"FAILED" not in stdout, f"{what}: {stdout!r}")
        check(peak < 24 * MB, f"{what}: peak {peak} kB")

    # two images one after the other on one pipe, two readers in turn
    a = png(3, 2, 8, 2, b"\0" + bytes(range(9)) + b"\1" + bytes(range(9, 18)))
    b = png(2, 2, 8, 6, b"\0" + bytes(range(8)) + b"\2" + bytes(range(8, 16)))
    for name, data in (("a.png", a), ("b.png", b)):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        subprocess.run([BATCH, os.path.join(work, name), os.path.join(work, name + ".tga")], check=True)
    script = f'"$1" - "$2/first.tga" && "$1" - "$2/second.tga"'
    p = subprocess.run(["sh", "-c", script, "sh", BATCH, work], input=a + b, stderr=subprocess.PIPE, timeout=60)
    check(p.returncode == 0, f"two PNGs on one pipe: exit {p.returncode}: {p.stderr.decode(errors='replace')}")
    for got, want in (("first.tga", "a.png.tga"), ("second.tga", "b.png.tga")):
        gp, wp = os.path.join(work, got), os.path.join(work, want)
        check(os.path.exists(gp) and open(gp, "rb").read() == open(wp, "rb").read(),
              f"two PNGs on one pipe: {got} is not the image read alone")

    print("PASS" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


with tempfile.TemporaryDirectory() as work:
    sys.exit(main(work))
