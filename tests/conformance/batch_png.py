#!/usr/bin/python3
"""pixquill-batch reads and writes PNG, and netpbm's alpha, in agreement with
Pillow, ImageMagick and netpbm (pamtopng, pngtopam).

PNG in: files of every colour type and bit depth (1 to 16 bits, palette
with and without transparency, grey and RGB with a transparent colour,
interlaced), written by Pillow, ImageMagick and netpbm, read to the pixels
those tools decode at 8 bits (16-bit files: netpbm's pamdepth, which rounds,
as pixquill-batch does): opaque images exactly; with alpha, the alpha
exactly, the straight colours of a PAM result premultiplying to the tools'
premultiplied pixels within two steps (the reader's premultiplication and the
writer's division both truncate), and with --premultiplied the premultiplied
colours within one.
PNG out: what pixquill-batch writes at several levels, RGBA and --rgb24,
reads back in Pillow, ImageMagick and pngtopam to the source's pixels
(opaque exactly; with alpha as above).
PAM both ways: pamtopng turns our PAM files into the pixels they hold, and
the PAM files that pngtopam writes read as straight alpha.
Pipes: standard input to standard output gives the file's bytes.

Environment: PIXQUILL_BATCH (the binary), PIXQUILL_SOURCE_DIR (the project).
"""
import os
import random
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from conformance import BATCH, CONVERT, SOURCE, batch, check, close, finish, pam_bytes, pillow_rgba, premultiplied, run  # noqa: E402






def parse_pam(data):
    """A PAM file's size and its samples as 8-bit RGBA, scaled and rounded."""
    end = data.index(b"ENDHDR\n") + 7
    fields = {}
    for line in data[:end].decode().split("\n")[1:]:
        parts = line.split()
        if len(parts) == 2:
            fields[parts[0]] = parts[1]
    w, h, depth, maxval = (int(fields[k]) for k in ("WIDTH", "HEIGHT", "DEPTH", "MAXVAL"))
    raw = data[end:]
    if maxval > 255:
        values = [raw[i] << 8 | raw[i + 1] for i in range(0, 2 * w * h * depth, 2)]
    else:
        values = list(raw[:w * h * depth])
    values = [(v * 255 + maxval // 2) // maxval for v in values]
    out = bytearray()
    for i in range(0, len(values), depth):
        t = values[i:i + depth]
        if depth <= 2:
            out += bytes([t[0]] * 3 + [t[1] if depth == 2 else 255])
        else:
            out += bytes(t[:3] + [t[3] if depth == 4 else 255])
    return w, h, fields, bytes(out)


def imagemagick_rgba(path):
    return run([CONVERT, path, "-depth", "8", "-alpha", "set", "RGBA:-"])



def netpbm_rgba(path):
    # pamdepth scales 16-bit samples to 8 bits, rounded
    return parse_pam(run(["pamdepth", "255"], stdin=run(["pngtopam", "-alphapam", path])))[3]




def opaque(rgba):
    return all(a == 255 for a in rgba[3::4])


def compare(name, ours_straight, ours_premultiplied, expected):
    """Our PAM samples (straight and --premultiplied) against the oracle's
    straight 8-bit RGBA."""
    if opaque(expected):
        check(ours_straight == expected, f"{name}: other pixels than the oracle")
        check(ours_premultiplied == expected, f"{name}: --premultiplied: other pixels than the oracle")
        return
    check(ours_straight[3::4] == expected[3::4], f"{name}: other alpha than the oracle")
    check(close(premultiplied(ours_straight), premultiplied(expected), 2),
          f"{name}: straight colours that premultiply to other than the oracle's")
    check(close(ours_premultiplied, premultiplied(expected)), f"{name}: --premultiplied: other colours")


def random_pixels(n, seed, channels, levels=256):
    rnd = random.Random(seed)
    return [tuple(rnd.randrange(levels) for _ in range(channels)) for _ in range(n)]


def png_sources(tmp):
    """(path, oracles) of PNG files of every kind; oracles name the tools
    that define the file's 8-bit pixels."""
    w, h = 13, 7
    out = []

    def pil(name, mode, data, **save):
        path = os.path.join(tmp, f"pil-{name}.png")
        img = Image.new(mode, (w, h))
        img.putdata(data)
        img.save(path, **save)
        out.append((path, ("ImageMagick", "Pillow", "netpbm")))

    pil("1", "1", [v[0] * 255 for v in random_pixels(w * h, 1, 1, 2)])
    pil("l", "L", [v[0] for v in random_pixels(w * h, 2, 1)])
    pil("l-trns", "L", [v[0] for v in random_pixels(w * h, 3, 1, 4)], transparency=2)
    pil("la", "LA", random_pixels(w * h, 4, 2))
    pil("rgb", "RGB", random_pixels(w * h, 5, 3))
    pil("rgb-trns", "RGB", [tuple(x * 85 for x in v) for v in random_pixels(w * h, 6, 3, 2)],
        transparency=(85, 0, 85))
    out[-1] = (out[-1][0], ("ImageMagick", "Pillow"))  # pngtopam leaves an RGB file's tRNS colour opaque
    pil("rgba", "RGBA", random_pixels(w * h, 7, 4))
    for bits in (1, 2, 4, 8):
        path = os.path.join(tmp, f"pil-p{bits}.png")
        img = Image.new("P", (w, h))
        img.putpalette([c for v in random_pixels(1 << bits, 8 + bits, 3) for c in v])
        img.putdata([v[0] for v in random_pixels(w * h, 9 + bits, 1, 1 << bits)])
        img.save(path, bits=bits)
        out.append((path, ("ImageMagick", "Pillow", "netpbm")))
    path = os.path.join(tmp, "pil-p-trns.png")
    img = Image.new("P", (w, h))
    img.putpalette([c for v in random_pixels(16, 20, 3) for c in v])
    img.putdata([v[0] for v in random_pixels(w * h, 21, 1, 16)])
    img.save(path, transparency=bytes([0, 128, 255, 1, 254, 7]))
    out.append((path, ("ImageMagick", "Pillow", "netpbm")))

    # ImageMagick: interlaced
    src = os.path.join(tmp, "src-rgba.png")
    img = Image.new("RGBA", (w, h))
    img.putdata(random_pixels(w * h, 30, 4))
    img.save(src)
    for name, args, oracles in (("im-interlaced-rgba", ["-interlace", "PNG"], ("ImageMagick", "Pillow", "netpbm")),
                                ("im-interlaced-rgb", ["-alpha", "off", "-interlace", "PNG"],
                                 ("ImageMagick", "Pillow", "netpbm"))):
        path = os.path.join(tmp, name + ".png")
        run([CONVERT, src, *args, path])
        out.append((path, oracles))
    # netpbm: grey of 1, 2 and 4 bits, 16-bit grey, RGB and RGBA, interlaced
    for maxval, name in ((1, "g1"), (3, "g2"), (15, "g4"), (65535, "g16")):
        samples = [v[0] for v in random_pixels(w * h, 40 + maxval % 97, 1, maxval + 1)]
        pgm = f"P5\n{w} {h}\n{maxval}\n".encode()
        pgm += bytes(b for v in samples for b in ((v >> 8, v & 255) if maxval > 255 else (v,)))
        path = os.path.join(tmp, f"pbm-{name}.png")
        with open(path, "wb") as f:
            f.write(run(["pnmtopng"], stdin=pgm))
        # 16 bits: ImageMagick and Pillow cut to 8 bits as they choose, netpbm's
        # pamdepth rounds
        out.append((path, ("netpbm",) if maxval > 255 else ("ImageMagick", "Pillow", "netpbm")))
    for depth, name in ((3, "rgb16"), (4, "rgba16")):
        samples = [v for t in random_pixels(w * h, 50 + depth, depth, 65536) for v in t]
        pam = pam_bytes(w, h, depth, [b for v in samples for b in (v >> 8, v & 255)], 65535)
        path = os.path.join(tmp, f"pbm-{name}.png")
        with open(path, "wb") as f:
            f.write(run(["pamtopng"], stdin=pam))
        out.append((path, ("netpbm",)))
    path = os.path.join(tmp, "pbm-interlaced.png")
    ppm = f"P6\n{w} {h}\n255\n".encode() + bytes(v for t in random_pixels(w * h, 60, 3) for v in t)
    with open(path, "wb") as f:
        f.write(run(["pnmtopng", "-interlace"], stdin=ppm))
    out.append((path, ("ImageMagick", "Pillow", "netpbm")))
    return out


def png_in(tmp):
    readers = {"ImageMagick": imagemagick_rgba, "Pillow": pillow_rgba, "netpbm": netpbm_rgba}
    sources = png_sources(tmp)
    check(len(sources) >= 20, f"only {len(sources)} PNG sources")
    for path, oracles in sources:
        name = os.path.basename(path)
        decoded = {o: readers[o](path) for o in oracles}
        expected = decoded[oracles[0]]
        for o in oracles[1:]:
            check(decoded[o] == expected, f"{name}: {o} and {oracles[0]} disagree (the oracle)")
        out = os.path.join(tmp, "out.pam")
        if batch(path, out).returncode != 0:
            check(False, f"{name}: pixquill-batch failed")
            continue
        straight = parse_pam(open(out, "rb").read())[3]
        if batch("--premultiplied", path, out).returncode != 0:
            check(False, f"{name}: pixquill-batch --premultiplied failed")
            continue
        compare(name, straight, parse_pam(open(out, "rb").read())[3], expected)
        os.remove(out)


def png_out(tmp):
    w, h = 37, 9
    for alpha in (False, True):
        rnd = random.Random(70 + alpha)
        rgba = []
        for _ in range(w * h):
            # long runs as well as noise
            px = [7, 8, 9] if rnd.random() < 0.3 else [rnd.randrange(256) for _ in range(3)]
            rgba += px + [rnd.choice([0, 1, 128, 254, 255, rnd.randrange(256)]) if alpha else 255]
        rgba = bytes(rgba)
        src = os.path.join(tmp, "src.pam")
        with open(src, "wb") as f:
            f.write(pam_bytes(w, h, 4, rgba))
        for options in ([], ["--png-level", "0"], ["--png-level", "1"], ["--png-level", "9"], ["--rgb24"]):
            name = f"{'alpha' if alpha else 'opaque'} {' '.join(options) or 'default'}"
            out = os.path.join(tmp, "out.png")
            if batch(src, *options, out).returncode != 0:
                check(False, f"{name}: pixquill-batch failed")
                continue
            head = open(out, "rb").read(26)
            rgb24 = "--rgb24" in options
            check(head[24] == 8 and head[25] == (2 if rgb24 else 6), f"{name}: bit depth {head[24]}, colour type {head[25]}")
            # --rgb24 keeps the colours as the model holds them: premultiplied
            expected = rgba
            if rgb24:
                model = premultiplied(rgba)
                expected = bytes(b if i % 4 != 3 else 255 for i, b in enumerate(model))
            for reader, read in (("ImageMagick", imagemagick_rgba), ("Pillow", pillow_rgba), ("pngtopam", netpbm_rgba)):
                got = read(out)
                if opaque(expected):
                    check(close(got, expected, 1 if rgb24 and alpha else 0), f"{name}: {reader} reads other pixels")
                else:
                    check(got[3::4] == expected[3::4], f"{name}: {reader} reads other alpha")
                    check(close(premultiplied(got), premultiplied(expected), 2), f"{name}: {reader} reads other colours")
            os.remove(out)
    # an opaque TGA becomes a PNG of the same pixels
    tga = os.path.join(SOURCE, "samples", "chelsea.tga")
    out = os.path.join(tmp, "chelsea.png")
    if batch(tga, out).returncode == 0:
        check(pillow_rgba(out) == pillow_rgba(tga), "chelsea: Pillow reads the PNG as other pixels than the TGA")
        check(imagemagick_rgba(out) == pillow_rgba(tga), "chelsea: ImageMagick reads the PNG as other pixels")
    else:
        check(False, "chelsea: pixquill-batch failed")


def pam_both_ways(tmp):
    w, h = 11, 6
    rnd = random.Random(90)
    rgba = bytes(v for _ in range(w * h) for v in
                 [rnd.randrange(256) for _ in range(3)] + [rnd.choice([0, 1, 128, 255, rnd.randrange(256)])])
    # a straight PAM through us is what pamtopng and ImageMagick read of it
    src = os.path.join(tmp, "straight.pam")
    with open(src, "wb") as f:
        f.write(pam_bytes(w, h, 4, rgba))
    out = os.path.join(tmp, "ours.pam")
    if batch(src, "--smooth", "--undo", out).returncode != 0:
        check(False, "straight PAM: pixquill-batch failed")
        return
    ours = parse_pam(open(out, "rb").read())[3]
    check(ours[3::4] == rgba[3::4], "straight PAM: other alpha")
    check(close(premultiplied(ours), premultiplied(rgba), 2), "straight PAM: colours that premultiply otherwise")
    png = os.path.join(tmp, "pamtopng.png")
    with open(png, "wb") as f:
        f.write(run(["pamtopng", out]))
    check(pillow_rgba(png) == ours, "pamtopng makes other pixels of our PAM than it holds")
    check(run([CONVERT, out, "-depth", "8", "RGBA:-"]) == ours, "ImageMagick reads other pixels of our PAM")
    # pngtopam's PAM files of alpha, grey and grey with alpha read as straight alpha
    pil = os.path.join(tmp, "pil.png")
    for mode, channels in (("RGBA", 4), ("LA", 2), ("L", 1), ("RGB", 3)):
        img = Image.new(mode, (w, h))
        data = random_pixels(w * h, 91 + channels, channels)
        img.putdata([d[0] for d in data] if channels == 1 else data)
        img.save(pil)
        pam = os.path.join(tmp, "netpbm.pam")
        with open(pam, "wb") as f:
            f.write(run(["pngtopam", "-alphapam", pil]))
        expected = pillow_rgba(pil)
        results = []
        for options in ([], ["--premultiplied"]):
            if batch(pam, *options, out).returncode != 0:
                check(False, f"pngtopam {mode}: pixquill-batch failed")
                return
            results.append(parse_pam(open(out, "rb").read())[3])
        straight = results[0]
        if opaque(expected):
            check(straight == expected, f"pngtopam {mode}: other pixels")
        else:
            check(straight[3::4] == expected[3::4], f"pngtopam {mode}: other alpha")
            check(close(premultiplied(straight), premultiplied(expected), 2), f"pngtopam {mode}: other colours")
        # with --premultiplied both ways the samples are taken as they stand
        check(results[1] == parse_pam(open(pam, "rb").read())[3], f"pngtopam {mode}: --premultiplied changes samples")
        ours_png = os.path.join(tmp, "ours.png")
        if batch(pam, ours_png).returncode == 0:
            got = pillow_rgba(ours_png)
            check(got[3::4] == expected[3::4], f"pngtopam {mode} to PNG: other alpha")
            check(close(premultiplied(got), premultiplied(expected), 2), f"pngtopam {mode} to PNG: other colours")
        else:
            check(False, f"pngtopam {mode} to PNG: pixquill-batch failed")


def pipes(tmp):
    tga = os.path.join(SOURCE, "samples", "chelsea.tga")
    p = batch("-", "--to-bw", "--format", "png", "-", stdin=open(tga, "rb").read())
    check(p.returncode == 0 and p.stderr == b"", "TGA in, PNG out through pipes failed")
    png = os.path.join(tmp, "pipe.png")
    with open(png, "wb") as f:
        f.write(p.stdout)
    ref = os.path.join(tmp, "ref.png")
    batch(tga, "--to-bw", ref)
    check(pillow_rgba(png) == pillow_rgba(ref), "a pipe gives other pixels than files")
    # and back: the PNG through a pipe into TGA on standard output
    p = batch("-", "--format", "tga", "-", stdin=p.stdout)
    check(p.returncode == 0, "PNG in, TGA out through pipes failed")
    back = os.path.join(tmp, "back.tga")
    with open(back, "wb") as f:
        f.write(p.stdout)
    check(pillow_rgba(back) == pillow_rgba(ref), "the TGA from a pipe holds other pixels")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        png_in(tmp)
        png_out(tmp)
        pam_both_ways(tmp)
        pipes(tmp)
    return finish("all PNG and netpbm conversions agree")


if __name__ == "__main__":
    sys.exit(main())
