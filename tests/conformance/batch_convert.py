#!/usr/bin/python3
"""pixquill-batch converts TGA to PAM and PAM to TGA in agreement with
ImageMagick, netpbm and Pillow.

TGA to PAM: files that ImageMagick and netpbm write (RLE and not, 24 and 32
bits, colour-mapped, the bundled photograph) convert to the pixels those tools
and Pillow decode; opaque images exactly; images with alpha, as netpbm holds
it, with straight colours that premultiply to the tools' premultiplied
pixels, and with --premultiplied as premultiplied colours (within one step,
the rounding of the reader's premultiplication).
PAM to TGA: every kind pixquill-batch writes (--rle, --rgb24) reads back in
ImageMagick, netpbm and Pillow to the pixels of the PAM file; its PAM files
read in ImageMagick and netpbm to the same pixels. Straight PAM pixels, and
premultiplied ones given with --premultiplied, written to TGA read back in
ImageMagick and Pillow, premultiplied, within one step.
Netpbm files of every MAXVAL read to the samples that netpbm's pamdepth
scales them to.

Environment: PIXQUILL_BATCH (the binary), PIXQUILL_SOURCE_DIR (the project).
"""
import os
import random
import sys
import tempfile

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "helpers"))
from conformance import BATCH, CONVERT, SOURCE, batch, check, close, finish, pam_bytes, pillow_rgba, premultiplied, run  # noqa: E402






def read_pam(path):
    data = open(path, "rb").read()
    end = data.index(b"ENDHDR\n") + 7
    fields = {}
    for line in data[:end].decode().split("\n")[1:]:
        parts = line.split()
        if len(parts) == 2:
            fields[parts[0]] = parts[1]
    return int(fields["WIDTH"]), int(fields["HEIGHT"]), fields, data[end:]


def imagemagick_rgba(path, has_alpha=True):
    # ImageMagick hands out raw rows in the file's stored order unless told
    # to orient them. Only what it defines is asked for: the colours of a
    # file without alpha (made opaque here; its "-alpha on" leaves that
    # channel undefined, and what comes out then depends on its thread
    # count), and "-alpha set" for a file with alpha, which keeps the
    # file's alpha and makes a missing channel opaque.
    if not has_alpha:
        return opaque_rgba(run([CONVERT, path, "-auto-orient", "-depth", "8", "RGB:-"]))
    return run([CONVERT, path, "-auto-orient", "-depth", "8", "-alpha", "set", "RGBA:-"])


def netpbm_rgb(path):
    ppm = run(["tgatoppm", path])
    return ppm_samples(ppm)


def ppm_samples(ppm):
    # P6 header: magic, width, height, maxval, one blank, then the samples
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace():
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    return ppm[pos + 1:]



def rgb_of(rgba):
    return bytes(b for i, b in enumerate(rgba) if i % 4 != 3)


def opaque_rgba(rgb):
    out = bytearray()
    for i in range(0, len(rgb), 3):
        out += rgb[i:i + 3] + b"\xff"
    return bytes(out)




def random_image(w, h, seed, alpha):
    rnd = random.Random(seed)
    img = Image.new("RGBA" if alpha else "RGB", (w, h))
    if alpha:
        img.putdata([(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
                     for _ in range(w * h)])
    else:
        img.putdata([(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256)) for _ in range(w * h)])
    return img


def tga_to_pam(tmp):
    sizes = [(1, 1), (1, 5), (7, 1), (3, 3), (17, 5), (129, 4), (128, 3)]
    sources = []
    for n, (w, h) in enumerate(sizes):
        png = os.path.join(tmp, f"src{n}.png")
        random_image(w, h, n, alpha=False).save(png)
        ppm = os.path.join(tmp, f"src{n}.ppm")
        random_image(w, h, n, alpha=False).save(ppm)
        for kind, args in [("im-plain", ["-compress", "None"]), ("im-rle", ["-compress", "RLE"])]:
            out = os.path.join(tmp, f"{kind}-{n}.tga")
            run([CONVERT, png, *args, out])
            sources.append((out, False))
        kinds = [("pbm-rgb", ["-rgb", "-norle"]), ("pbm-rgb-rle", ["-rgb"])]
        if w * h <= 256:  # a colour map holds at most 256 colours
            kinds += [("pbm-cmap", ["-cmap", "-norle"]), ("pbm-cmap-rle", ["-cmap"])]
        for kind, args in kinds:
            out = os.path.join(tmp, f"{kind}-{n}.tga")
            with open(out, "wb") as f:
                f.write(run(["pamtotga", *args, ppm]))
            sources.append((out, False))
        # 32 bits with alpha, from ImageMagick
        png_a = os.path.join(tmp, f"srca{n}.png")
        random_image(w, h, 100 + n, alpha=True).save(png_a)
        for kind, args in [("im-alpha", ["-compress", "None"]), ("im-alpha-rle", ["-compress", "RLE"])]:
            out = os.path.join(tmp, f"{kind}-{n}.tga")
            run([CONVERT, png_a, *args, out])
            sources.append((out, True))
    sources.append((os.path.join(SOURCE, "samples", "chelsea.tga"), False))

    for path, has_alpha in sources:
        name = os.path.basename(path)
        out = os.path.join(tmp, "out.pam")
        if batch(path, out).returncode != 0:
            check(False, f"{name}: pixquill-batch failed")
            continue
        w, h, fields, samples = read_pam(out)
        check(fields.get("DEPTH") == "4" and fields.get("MAXVAL") == "255" and fields.get("TUPLTYPE") == "RGB_ALPHA",
              f"{name}: PAM header {fields}")
        im = imagemagick_rgba(path, has_alpha)
        pil = pillow_rgba(path)
        if has_alpha:
            check(im == pil, f"{name}: ImageMagick and Pillow disagree (the oracle)")
            check(bytes(samples[3::4]) == bytes(im[3::4]), f"{name}: alpha differs from ImageMagick's")
            # two steps: the reader's premultiplication and the writer's
            # division both truncate
            check(close(premultiplied(samples), premultiplied(im), 2),
                  f"{name}: straight colours that premultiply to other than ImageMagick's")
            if batch("--premultiplied", path, out).returncode != 0:
                check(False, f"{name}: pixquill-batch --premultiplied failed")
                continue
            samples = read_pam(out)[3]
            check(close(samples, premultiplied(im)), f"{name}: differs from ImageMagick's premultiplied pixels")
            check(bytes(samples[3::4]) == bytes(im[3::4]), f"{name}: alpha differs from ImageMagick's")
        else:
            check(samples == im, f"{name}: differs from ImageMagick")
            check(samples == pil, f"{name}: differs from Pillow")
            check(samples == opaque_rgba(netpbm_rgb(path)), f"{name}: differs from tgatoppm")
        os.remove(out)


def pam_to_tga(tmp):
    sizes = [(1, 1), (1, 6), (6, 1), (3, 3), (17, 5), (129, 2), (300, 3)]
    for n, (w, h) in enumerate(sizes):
        rnd = random.Random(1000 + n)
        rgb = []
        for _ in range(w * h):
            # long runs as well as noise, for the run-length writer
            rgb += [7, 8, 9] if rnd.random() < 0.5 else [rnd.randrange(256) for _ in range(3)]
        rgba = opaque_rgba(bytes(rgb))
        inputs = {"rgba": pam_bytes(w, h, 4, rgba), "rgb": pam_bytes(w, h, 3, rgb)}
        for kind, data in inputs.items():
            src = os.path.join(tmp, f"in-{kind}-{n}.pam")
            with open(src, "wb") as f:
                f.write(data)
            for options in ([], ["--rle"], ["--rgb24"], ["--rle", "--rgb24"]):
                name = f"{w}x{h} {kind} {' '.join(options) or 'plain'}"
                out = os.path.join(tmp, "out.tga")
                if batch(src, *options, out).returncode != 0:
                    check(False, f"{name}: pixquill-batch failed")
                    continue
                header = open(out, "rb").read(18)
                check(header[2] == (10 if "--rle" in options else 2), f"{name}: image type {header[2]}")
                check(header[16] == (24 if "--rgb24" in options else 32), f"{name}: depth {header[16]}")
                check(imagemagick_rgba(out, "--rgb24" not in options) == rgba, f"{name}: ImageMagick reads other pixels")
                check(pillow_rgba(out) == rgba, f"{name}: Pillow reads other pixels")
                check(netpbm_rgb(out) == bytes(rgb), f"{name}: tgatoppm reads other pixels")
                os.remove(out)
            out = os.path.join(tmp, "out.pam")
            if batch(src, out).returncode != 0:
                check(False, f"{w}x{h} {kind} to PAM: pixquill-batch failed")
                continue
            check(run([CONVERT, out, "-depth", "8", "RGBA:-"]) == rgba, f"{w}x{h} {kind}: ImageMagick reads our PAM")
            check(ppm_samples(run(["pamtopnm", out])) == bytes(rgb), f"{w}x{h} {kind}: pamtopnm reads our PAM")
            os.remove(out)


def premultiplied_pam_to_tga(tmp):
    # With --premultiplied a PAM holds premultiplied colours; the TGA that
    # pixquill-batch writes holds them divided out again, which other readers
    # take as straight alpha. Premultiplied once more, their pixels are the
    # PAM's, within the rounding of the division. Without it the PAM holds
    # netpbm's straight colours, and the readers' pixels premultiply as the
    # PAM's do.
    w, h = 37, 5
    rnd = random.Random(7)
    rgba = []
    for _ in range(w * h):
        a = rnd.choice([0, 1, 128, 254, 255, rnd.randrange(256)])
        rgba += [rnd.randrange(a + 1) for _ in range(3)] + [a]
    straight = []
    for _ in range(w * h):
        straight += [rnd.randrange(256) for _ in range(3)] + [rnd.choice([0, 1, 128, 254, 255, rnd.randrange(256)])]
    for kind, pixels_in, pre in (("premultiplied", rgba, ["--premultiplied"]), ("straight", straight, [])):
        src = os.path.join(tmp, "alpha.pam")
        with open(src, "wb") as f:
            f.write(pam_bytes(w, h, 4, pixels_in))
        expected = bytes(pixels_in) if pre else premultiplied(bytes(pixels_in))
        for options in ([], ["--rle"]):
            out = os.path.join(tmp, "alpha.tga")
            if batch(*pre, src, *options, out).returncode != 0:
                check(False, f"{kind} alpha {options}: pixquill-batch failed")
                continue
            for reader, pixels in (("ImageMagick", imagemagick_rgba(out)), ("Pillow", pillow_rgba(out))):
                check(bytes(pixels[3::4]) == bytes(pixels_in[3::4]), f"{kind} alpha {options}: {reader} reads other alpha")
                check(close(premultiplied(pixels), expected), f"{kind} alpha {options}: {reader} reads other colours")
            os.remove(out)


def netpbm_maxvals(tmp):
    # Samples of a MAXVAL that does not divide 255 fall between two 8-bit
    # levels: netpbm's pamdepth rounds them to the nearer one, and so does
    # pixquill-batch (1 and 50 of 100 are 3 and 128).
    w, h = 13, 4
    for maxval in (7, 100, 254, 1000, 4095):
        rnd = random.Random(maxval)
        samples = [rnd.randrange(maxval + 1) for _ in range(w * h * 3)]
        samples[:3] = [1, 50 * maxval // 100, maxval]
        wide = maxval > 255
        ppm = f"P6\n{w} {h}\n{maxval}\n".encode()
        ppm += bytes(b for v in samples for b in ((v >> 8, v & 255) if wide else (v,)))
        src = os.path.join(tmp, f"maxval{maxval}.ppm")
        with open(src, "wb") as f:
            f.write(ppm)
        out = os.path.join(tmp, "out.pam")
        if batch(src, out).returncode != 0:
            check(False, f"MAXVAL {maxval}: pixquill-batch failed")
            continue
        expected = ppm_samples(run(["pamdepth", "255", src]))
        check(read_pam(out)[3] == opaque_rgba(expected), f"MAXVAL {maxval}: differs from pamdepth 255")
        os.remove(out)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        tga_to_pam(tmp)
        netpbm_maxvals(tmp)
        pam_to_tga(tmp)
        premultiplied_pam_to_tga(tmp)
    return finish("all conversions agree")


if __name__ == "__main__":
    sys.exit(main())
