#!/usr/bin/python3
"""Netpbm headers and plain rasters are bounded on files and pipes: a comment
that never ends (P6, P5, P4, P1 from a pipe that goes on for ever), one of
50 MiB (from a file and a pipe), a PAM header that never ends, and blanks
without end in a plain raster are refused at 64 KiB with the reason, in well
under a second and a few MiB, exit 1, no output. A header of 60 000 comment
bytes still reads.

Exit 77 (skipped) without /usr/bin/time.
Environment: PIXQUILL_BATCH (the binary).
"""
import os
import subprocess
import sys
import tempfile
import time

BATCH = os.environ["PIXQUILL_BATCH"]
TIME = "/usr/bin/time"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(args, feed):
    """pixquill-batch ARGS reading from a pipe that the shell command feed
    fills (or from nothing): (status, stderr, peak kB, seconds)."""
    with tempfile.NamedTemporaryFile() as times:
        start = time.monotonic()
        writer = subprocess.Popen(["sh", "-c", feed], stdout=subprocess.PIPE) if feed else None
        p = subprocess.run([TIME, "-f", "%M", "-o", times.name, BATCH] + args,
                           stdin=writer.stdout if writer else subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        seconds = time.monotonic() - start
        if writer:
            writer.stdout.close()
            writer.kill()
            writer.wait()
        peak = int(open(times.name).read().split()[-1])
    return p.returncode, p.stderr.decode(errors="replace"), peak, seconds


def main():
    if not os.access(TIME, os.X_OK):
        print(f"SKIP: {TIME} is not there to measure the peak memory")
        return 77
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "out.pam")
        endless = [
            ("P6 comment", "printf 'P6\\n#'; cat /dev/zero", "PNM header ends early"),
            ("P5 comment", "printf 'P5 1 1 #'; cat /dev/zero", "PNM header ends early"),
            ("P4 comment", "printf 'P4\\n#'; tr '\\0' x < /dev/zero", "PNM header ends early"),
            ("P1 blanks", "printf 'P1\\n'; yes ' '", "PNM header ends early"),
            ("P7 header", "printf 'P7\\n#'; cat /dev/zero", "PAM header ends early"),
            ("P2 raster blanks", "printf 'P2 2 1 255\\n1'; yes ' '", "bytes of blanks and comments between two samples"),
            ("P3 raster comment", "printf 'P3 1 1 255\\n1 #'; cat /dev/zero", "bytes of blanks and comments between two samples"),
        ]
        for what, feed, reason in endless:
            status, err, peak, seconds = run(["-", out], feed)
            check(status == 1 and reason in err, f"{what}: exit {status}: {err}")
            check(peak < 16 * 1024, f"{what}: peak {peak} kB")
            check(seconds < 2, f"{what}: {seconds:.2f} s")
            check(not os.path.exists(out), f"{what}: an output was written")
        big = os.path.join(work, "comment.pgm")
        with open(big, "wb") as f:
            f.write(b"P5\n#" + b"x" * (50 << 20) + b"\n1 1 255\n\7")
        for how, args, feed in (("file", [big, out], None), ("pipe", ["-", out], f"cat '{big}'")):
            status, err, peak, seconds = run(args, feed)
            check(status == 1 and "PNM header ends early" in err, f"50 MiB comment ({how}): exit {status}: {err}")
            check(peak < 16 * 1024, f"50 MiB comment ({how}): peak {peak} kB")
            check(seconds < 2, f"50 MiB comment ({how}): {seconds:.2f} s")
        fits = os.path.join(work, "fits.pgm")
        with open(fits, "wb") as f:
            f.write(b"P5\n#" + b"x" * 60000 + b"\n1 1 255\n\7")
        status, err, _, _ = run(["-", out], f"cat '{fits}'")
        check(status == 0, f"a comment of 60000 bytes: exit {status}: {err}")
    if failures:
        print(len(failures), "failures")
        return 1
    print("netpbm headers and plain rasters refused at their bounds, in a few MiB")
    return 0


sys.exit(main())
