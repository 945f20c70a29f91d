#!/usr/bin/python3
"""The channel a TGA header leaves unread, through pixquill-batch, against
ImageMagick.

Files whose header declares no alpha while their fourth bytes (32-bit pixels
and colour map entries under 0 alpha bits) or top bits (16-bit pixels and
entries) vary: the default read is opaque and warns with the counts;
--alpha use and --alpha auto give the alpha that ImageMagick reads (for
16-bit colour map entries, where it reads none, the rule of its 16-bit
pixels). Files
whose channel is the same in every pixel: no warning, and --alpha auto
opaque where it is all 0.

Environment: PIXQUILL_BATCH (the binary), PIXQUILL_SOURCE_DIR (the project).
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from conformance import BATCH, CONVERT, check, finish  # noqa: E402


def tga(image_type, w, depth, descriptor, data, cmap=b"", length=0, entry=0):
    """A one-row TGA file (a colour map when cmap is given)."""
    map_type = 1 if cmap else 0
    return struct.pack("<BBBHHBHHHHBB", 0, map_type, image_type, 0, length, entry, 0, 0, w, 1, depth,
                       descriptor) + cmap + data


def px32(fourth):
    return b"".join(bytes([10 + 30 * i, 11 + 30 * i, 12 + 30 * i, a]) for i, a in enumerate(fourth))


def imagemagick_alpha(path):
    raw = subprocess.run([CONVERT, path, "-depth", "8", "rgba:-"], check=True, stdout=subprocess.PIPE).stdout
    return list(raw[3::4])


def batch_alpha(path, *options):
    """The alpha pixquill-batch reads (its own bytes, as a PAM file) and its standard error."""
    p = subprocess.run([BATCH, path, *options, "--premultiplied", "--format", "pam", "-"],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        check(False, f"pixquill-batch {path} {options} exited {p.returncode}: {p.stderr.decode()}")
        return [], ""
    data = p.stdout
    pixels = data[data.index(b"ENDHDR\n") + 7:]
    return list(pixels[3::4]), p.stderr.decode()


def warning32(name, below, pixels):
    return (f"pixquill-batch: {name}: warning: the header declares no alpha, but the fourth byte varies "
            f"({below} of {pixels} pixels below 255); read as opaque (--alpha use reads it as alpha)\n")


def warning16(name, below, pixels):
    return (f"pixquill-batch: {name}: warning: the header's 1 alpha bit is not read, but the top bit varies "
            f"({below} of {pixels} pixels have it clear); read as opaque (--alpha use reads it as alpha)\n")


# name, file, the expected warning (None: none), all 0 (auto reads opaque)
VARYING = [
    ("plain32.tga", tga(2, 4, 32, 0, px32([0, 128, 255, 255])), (warning32, 2, 4)),
    ("rle32.tga", tga(10, 5, 32, 0, bytes([0x82]) + px32([0]) + bytes([0x01]) + px32([128, 255])), (warning32, 4, 5)),
    ("map32.tga", tga(1, 4, 8, 0, bytes([0, 1, 2, 1]), px32([0, 255, 77]), 3, 32), (warning32, 2, 4)),
    ("plain16.tga", tga(2, 2, 16, 1, bytes([0xFF, 0x7F, 0xFF, 0xFF])), (warning16, 1, 2)),
    ("map16.tga", tga(1, 3, 8, 1, bytes([0, 1, 1]), bytes([0xFF, 0x7F, 0xFF, 0xFF]), 2, 16), (warning16, 1, 3)),
]
# ImageMagick reads no alpha from 16-bit colour map entries: there the alpha
# is the rule of the 16-bit pixels it does read (a top bit of 1 is opaque)
OWN_RULE = {"map16.tga": [0, 255, 255]}
CONSTANT = [
    ("zero32.tga", tga(2, 4, 32, 0, px32([0, 0, 0, 0])), True),
    ("zero_rle32.tga", tga(10, 4, 32, 0, bytes([0x83]) + px32([0])), True),
    ("zero_map32.tga", tga(1, 2, 8, 0, bytes([0, 1]), px32([0, 0]), 2, 32), True),
    ("opaque32.tga", tga(2, 4, 32, 0, px32([255] * 4)), False),
    ("set16.tga", tga(2, 2, 16, 1, bytes([0xFF, 0xFF, 0x00, 0x80])), False),
]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for name, data, (warning, below, pixels) in VARYING:
            path = os.path.join(tmp, name)
            open(path, "wb").write(data)
            oracle = OWN_RULE.get(name) or imagemagick_alpha(path)
            check(min(oracle) < 255, f"{name}: the expected alpha {oracle} is not all opaque")
            alpha, err = batch_alpha(path)
            check(alpha == [255] * len(oracle), f"{name}: default alpha {alpha}")
            check(err == warning(path, below, pixels), f"{name}: default warning {err!r}")
            for mode in ("header",):
                alpha, err = batch_alpha(path, "--alpha", mode)
                check(alpha == [255] * len(oracle) and err == warning(path, below, pixels),
                      f"{name}: --alpha {mode}: {alpha} {err!r}")
            for mode in ("use", "auto"):
                alpha, err = batch_alpha(path, "--alpha", mode)
                check(alpha == oracle, f"{name}: --alpha {mode} gives {alpha}, ImageMagick {oracle}")
                check(err == "", f"{name}: --alpha {mode} warns {err!r}")
        for name, data, all_zero in CONSTANT:
            path = os.path.join(tmp, name)
            open(path, "wb").write(data)
            oracle = imagemagick_alpha(path)
            alpha, err = batch_alpha(path)
            check(alpha == [255] * len(oracle) and err == "", f"{name}: default {alpha} {err!r}")
            alpha, err = batch_alpha(path, "--alpha", "use")
            check(alpha == oracle, f"{name}: --alpha use gives {alpha}, ImageMagick {oracle}")
            alpha, err = batch_alpha(path, "--alpha", "auto")
            check(alpha == ([255] * len(oracle) if all_zero else oracle), f"{name}: --alpha auto gives {alpha}")
    return finish("all agree")


if __name__ == "__main__":
    sys.exit(main())
