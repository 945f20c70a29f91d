"""What the conformance scripts share: the programs they run, their checks
and failure count, and the pixel arithmetic the tools define (premultiplying
as the codec does, PAM files made and compared).

Environment: PIXQUILL_BATCH (the binary), PIXQUILL_SOURCE_DIR (the project).
"""
import os
import subprocess

from PIL import Image

CONVERT = "/usr/bin/convert"  # ImageMagick itself, not a wrapper of that name
BATCH = os.environ["PIXQUILL_BATCH"]
SOURCE = os.environ["PIXQUILL_SOURCE_DIR"]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def finish(agreement):
    """The script's exit status: 1 when a check failed."""
    if failures:
        print(len(failures), "failures")
        return 1
    print(agreement)
    return 0


def run(args, stdin=None):
    """A tool's standard output; the tool must succeed."""
    return subprocess.run(args, check=True, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE).stdout


def batch(*args, stdin=None):
    """pixquill-batch run with args; a failure is printed with its reason."""
    p = subprocess.run([BATCH, *args], input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        print("pixquill-batch", *args, "exited", p.returncode, p.stderr.decode(errors="replace"))
    return p


def pam_bytes(w, h, depth, samples, maxval=255):
    tupltype = {1: "GRAYSCALE", 2: "GRAYSCALE_ALPHA", 3: "RGB", 4: "RGB_ALPHA"}[depth]
    header = f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH {depth}\nMAXVAL {maxval}\nTUPLTYPE {tupltype}\nENDHDR\n"
    return header.encode() + bytes(samples)


def pillow_rgba(path):
    return Image.open(path).convert("RGBA").tobytes()


def premultiplied(rgba):
    out = bytearray(rgba)
    for i in range(0, len(out), 4):
        a = out[i + 3]
        for c in range(3):
            out[i + c] = out[i + c] * a // 255
    return bytes(out)


def close(a, b, step=1):
    return len(a) == len(b) and all(abs(x - y) <= step for x, y in zip(a, b))
