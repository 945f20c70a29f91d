#!/bin/sh
# Regenerates the fuzzers' seed corpus in fuzz/seeds: small files of every TGA
# kind the reader accepts, of every PNG colour type, bit depth, interlacing
# and ancillary chunk pixquill-batch's reader handles, and of every PAM and
# PNM kind it reads; written by ImageMagick, Pillow and netpbm, plus files
# built byte by byte for what those tools never write (15-bit pixels,
# colour maps with a nonzero first index, every origin, depths above 32,
# packets across rows, short files). Crash reproducers live beside them as
# regress-*.tga (regress-*.png in png/) and are kept; everything else is
# rewritten.
# Usage: fuzz/make_seeds.sh
set -eu
cd "$(dirname "$0")/.."
out=fuzz/seeds
mkdir -p "$out"
find "$out" -name 'regress-*' -prune -o -type f -name '*.tga' -exec rm -f {} +
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A small crop of the sample photograph and a small image with transparency.
im=/usr/bin/convert
$im samples/chelsea.tga -crop 9x7+200+120 +repage "$tmp/photo.png"
$im -size 6x5 gradient:red-blue \( -size 6x5 gradient:white-black \) -alpha off \
    -compose CopyOpacity -composite "$tmp/alpha.png"

# ImageMagick: true colour 24 and 32 bits, grey, colour-mapped with 24- and
# 16-bit entries; RLE
# and not; both vertical orientations.
for c in None RLE; do
  $im "$tmp/photo.png" -compress $c -type TrueColor "$out/im-rgb24-$c.tga"
  $im "$tmp/alpha.png" -compress $c -type TrueColorAlpha "$out/im-rgba32-$c.tga"
  $im "$tmp/photo.png" -compress $c -type Grayscale "$out/im-grey-$c.tga"
  $im "$tmp/photo.png" -compress $c -type Palette "$out/im-cmap-$c.tga"
  $im "$tmp/photo.png" -compress $c -depth 5 "$out/im-cmap16-$c.tga"
  $im "$tmp/photo.png" -compress $c -type TrueColor -orient TopLeft "$out/im-topleft-$c.tga"
done

# netpbm: colour-mapped, grey, true colour, RLE and not.
/usr/bin/pngtopnm "$tmp/photo.png" >"$tmp/photo.ppm" 2>/dev/null || $im "$tmp/photo.png" "$tmp/photo.ppm"
$im "$tmp/photo.png" -colorspace Gray "$tmp/photo.pgm"
for kind in rgb cmap; do
  pamtotga -"$kind" -norle "$tmp/photo.ppm" >"$out/netpbm-$kind.tga" 2>/dev/null
  pamtotga -"$kind" "$tmp/photo.ppm" >"$out/netpbm-$kind-rle.tga" 2>/dev/null
done
pamtotga -mono -norle "$tmp/photo.pgm" >"$out/netpbm-grey.tga" 2>/dev/null
pamtotga -mono "$tmp/photo.pgm" >"$out/netpbm-grey-rle.tga" 2>/dev/null

# Pillow and files built byte by byte.
/usr/bin/python3 - "$tmp" "$out" <<'EOF'
import struct, sys
from PIL import Image

tmp, out = sys.argv[1], sys.argv[2]
photo = Image.open(tmp + "/photo.png").convert("RGB")
alpha = Image.open(tmp + "/alpha.png").convert("RGBA")
for rle in (False, True):
    tag = "rle" if rle else "raw"
    photo.save(f"{out}/pil-rgb-{tag}.tga", rle=rle)
    alpha.save(f"{out}/pil-rgba-{tag}.tga", rle=rle)
    photo.convert("L").save(f"{out}/pil-l-{tag}.tga", rle=rle)
    alpha.convert("LA").save(f"{out}/pil-la-{tag}.tga", rle=rle)
    photo.quantize(16).save(f"{out}/pil-p-{tag}.tga", rle=rle)
    photo.save(f"{out}/pil-rgb-top-{tag}.tga", rle=rle, orientation=1)

def header(idlen=0, cmtype=0, itype=2, first=0, cmlen=0, cmbits=0, w=3, h=2, depth=24, desc=0):
    return struct.pack("<BBBHHBHHHHBB", idlen, cmtype, itype, first, cmlen, cmbits, 0, 0, w, h, depth, desc)

def save(name, data):
    with open(f"{out}/code-{name}.tga", "wb") as f:
        f.write(data)

px24 = bytes(range(0, 18))                   # 3 x 2 pixels, 3 bytes each
save("rgb24-id", header(idlen=5) + b"hello" + px24)
for origin in range(4):                      # descriptor bits 4 and 5
    save(f"rgb24-origin{origin}", header(desc=origin << 4) + px24)
save("rgb15", header(depth=15) + bytes([0xFF, 0x7F, 0x1F, 0, 0xE0, 3, 0, 0x7C, 1, 2, 3, 4]))
save("rgb16-a1", header(depth=16, desc=1) + bytes([0xFF, 0xFF, 0x1F, 0, 0xE0, 3, 0, 0x7C, 1, 0x82, 3, 4]))
save("rgb16-a0", header(depth=16, desc=0) + bytes(range(40, 52)))
save("rgba32-a8", header(depth=32, desc=8) + bytes([200, 100, 50, 128, 1, 2, 3, 0, 4, 5, 6, 255] * 2))
save("rgba32-a0", header(depth=32, desc=0) + bytes(range(100, 124)))
save("depth40", header(depth=40, desc=8) + bytes(range(0, 30)))
save("depth8-truecolour", header(depth=8) + bytes(range(6)))
save("grey8", header(itype=3, depth=8) + bytes([0, 50, 100, 150, 200, 255]))
save("grey16", header(itype=3, depth=16, desc=8) + bytes([10, 255, 20, 128, 30, 0, 40, 1, 50, 2, 60, 3]))
save("grey8-rle", header(itype=11, depth=8) + bytes([0x82, 77, 0x02, 1, 2, 3]))
save("grey16-rle", header(itype=11, depth=16, desc=8) + bytes([0x85, 99, 200]))
# colour maps: every entry size, nonzero first index, values past the map
for bits, n in ((15, 2), (16, 2), (24, 3), (32, 4)):
    cmap = bytes(range(1, 1 + 4 * n))
    save(f"cmap{bits}", header(cmtype=1, itype=1, cmlen=4, cmbits=bits, depth=8) + cmap + bytes([0, 1, 2, 3, 2, 1]))
    save(f"cmap{bits}-rle", header(cmtype=1, itype=9, cmlen=4, cmbits=bits, depth=8) + cmap + bytes([0x82, 3, 0x02, 0, 1, 2]))
save("cmap-first2", header(cmtype=1, itype=1, first=2, cmlen=3, cmbits=24, depth=8) + bytes(range(9)) + bytes([0, 1, 2, 3, 4, 5]))
save("cmap-out-of-range", header(cmtype=1, itype=1, cmlen=2, cmbits=24, depth=8) + bytes(range(6)) + bytes([0, 1, 2, 255, 9, 1]))
save("cmap-16bit-index", header(cmtype=1, itype=1, cmlen=3, cmbits=24, depth=16) + bytes(range(9)) + bytes([0, 0, 1, 0, 2, 0, 0, 1, 255, 255, 1, 0]))
save("cmap-with-truecolour", header(cmtype=1, itype=2, cmlen=2, cmbits=24, depth=24) + bytes(range(6)) + px24)
save("cmap-without-map", header(cmtype=0, itype=1, depth=8) + bytes([9, 8, 7, 6, 5, 4]))
# run-length packets across rows and past the image, data cut short
save("rle-across-rows", header(itype=10, w=3, h=3) + bytes([0x84, 1, 2, 3, 0x03]) + bytes(range(12)))
save("rle-past-end", header(itype=10) + bytes([0xFF, 9, 9, 9]))
save("rle-short", header(itype=10, w=4, h=4) + bytes([0x81, 5, 6, 7]))
save("raw-short", header(w=5, h=5) + bytes(range(10)))
save("rle-rgba32", header(itype=10, depth=32, desc=8) + bytes([0x81, 1, 2, 3, 4, 0x03, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]))
# headers only: huge sizes, zero sizes, short headers
save("huge-header", header(w=65535, h=65535, depth=32, desc=8))
save("huge-rle", header(itype=10, w=65535, h=65535, depth=32, desc=8) + bytes([0xFF, 1, 2, 3, 4]))
# a mutated small file: 404 bytes declaring 65287 x 65285, refused for its data
save("huge-mutated", header(itype=10, w=65287, h=65285) + bytes((i * 37) & 0xFF for i in range(386)))
save("zero-width", header(w=0, h=5))
save("short-header", header()[:17])
save("one-pixel", header(w=1, h=1) + bytes([1, 2, 3]))
EOF
# PAM files for pixquill-batch's reader: what ImageMagick and netpbm write,
# and damaged headers.
mkdir -p "$out/pam"
find "$out/pam" -name 'regress-*' -prune -o -type f -exec rm -f {} +
$im "$tmp/alpha.png" "$out/pam/im-rgba.pam"
$im "$tmp/photo.png" -type TrueColor "$out/pam/im-rgb.pam"
pamtopam <"$tmp/photo.ppm" >"$out/pam/netpbm-rgb.pam" 2>/dev/null || true
printf 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n\1\2\3\4\5\6\7\10' >"$out/pam/small.pam"
printf 'P7\n# comment\nWIDTH 2147483647\nHEIGHT 2147483647\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' >"$out/pam/huge.pam"
printf 'P7\nWIDTH 3\nHEIGHT 2\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n\1\2\3' >"$out/pam/short.pam"
# netpbm's other kinds: PPM, PGM of 16 bits, grey with alpha, a low MAXVAL
cp "$tmp/photo.ppm" "$out/pam/netpbm.ppm"
pamdepth 65535 "$tmp/photo.pgm" >"$out/pam/netpbm-16.pgm" 2>/dev/null
pngtopam -alphapam "$tmp/alpha.png" | pamtopam >"$tmp/rgba.pam" 2>/dev/null
pamdepth 15 "$tmp/rgba.pam" >"$out/pam/netpbm-rgba-15.pam" 2>/dev/null
printf 'P7\nWIDTH 2\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n\1\2\3\4' >"$out/pam/grey-alpha.pam"
# plain PBM, PGM and PPM and binary PBM from netpbm's tools, and comments
# where netpbm allows them
pbmmake -gray 13 5 >"$out/pam/netpbm-gray.pbm"
pnmtoplainpnm "$out/pam/netpbm-gray.pbm" >"$out/pam/netpbm-plain.pbm"
pgmramp -diag 9 5 | pamditherbw | pamtopnm >"$out/pam/netpbm-dither.pbm"
pgmramp -diag 9 5 | pnmtoplainpnm >"$out/pam/netpbm-plain.pgm"
ppmpat -madras 7 4 | pamdepth 1000 | pnmtoplainpnm >"$out/pam/netpbm-plain-1000.ppm"
printf 'P1#c\n3#x\n2\n1#0 0\n0#\n1\n0 1 0' >"$out/pam/comments.pbm"
printf 'P2 2 1 9 1#x\n2\n' >"$out/pam/comment-in-number.pgm"
printf 'P3\n# c\n1 1 65535\n0 32768\n65535\n' >"$out/pam/plain-16.ppm"
printf 'P5 1 1 255#x\n\7' >"$out/pam/comment-before-raster.pgm"

# PNG: every colour type and bit depth, interlaced, from the three tools,
# and damaged or hostile files built chunk by chunk.
mkdir -p "$out/png"
find "$out/png" -name 'regress-*' -prune -o -type f -name '*.png' -exec rm -f {} +
$im "$tmp/photo.png" -interlace PNG "$out/png/im-interlaced.png"
$im "$tmp/alpha.png" -depth 16 "$out/png/im-rgba16.png"
pnmtopng "$tmp/photo.ppm" >"$out/png/netpbm-rgb.png" 2>/dev/null
pamdepth 3 "$tmp/photo.pgm" | pnmtopng >"$out/png/netpbm-grey2.png" 2>/dev/null
$im "$tmp/photo.png" -colorspace Gray -depth 16 "$out/png/im-grey16.png"
/usr/bin/python3 - "$tmp" "$out/png" <<'EOF'
import struct, sys, zlib
from PIL import Image

tmp, out = sys.argv[1], sys.argv[2]
photo = Image.open(tmp + "/photo.png").convert("RGB")
alpha = Image.open(tmp + "/alpha.png").convert("RGBA")
photo.convert("1").save(out + "/pil-1.png")
photo.convert("L").save(out + "/pil-l.png")
photo.convert("L").save(out + "/pil-l-trns.png", transparency=128)
alpha.convert("LA").save(out + "/pil-la.png")
photo.save(out + "/pil-rgb.png")
photo.save(out + "/pil-rgb-trns.png", transparency=photo.getpixel((0, 0)))
alpha.save(out + "/pil-rgba.png")
photo.convert("P", palette=Image.Palette.ADAPTIVE, colors=16).save(out + "/pil-p4.png", bits=4)
p = alpha.convert("P", palette=Image.Palette.ADAPTIVE, colors=8)
p.save(out + "/pil-p-trns.png", transparency=bytes([0, 64, 128, 255]))


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(w, h, depth, colour, idat, interlace=0, extra=b""):
    ihdr = struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, interlace)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + extra + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def save(name, data):
    with open(out + "/" + name, "wb") as f:
        f.write(data)


good = png(3, 2, 8, 2, zlib.compress(b"".join(b"\0" + bytes(range(y, y + 9)) for y in range(2))))
save("code-rgb8.png", good)
save("code-short.png", good[:len(good) // 2])
save("code-bad-crc.png", good[:29] + bytes([good[29] ^ 1]) + good[30:])
# a small file whose header declares a huge image: refused before its buffer
save("code-huge.png", png(0x7FFFFFFF, 0x7FFFFFFF, 8, 6, zlib.compress(b"\0" * 64)))
save("code-wide.png", png(1 << 24, 1, 16, 6, zlib.compress(b"\0" * 4096)))
save("code-too-little-data.png", png(64, 64, 8, 2, zlib.compress(b"\0" * 100)))
save("code-bad-filter.png", png(2, 1, 8, 0, zlib.compress(b"\x09\1\2")))
save("code-no-idat.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)) +
     chunk(b"IEND", b""))
save("code-palette-short.png", png(2, 2, 8, 3, zlib.compress(b"\0\0\5\0\1\7"), extra=chunk(b"PLTE", b"\1\2\3\4\5\6")))
save("code-bad-depth.png", png(1, 1, 3, 2, zlib.compress(b"\0\0\0\0")))
save("code-interlaced-damaged.png", png(9, 9, 1, 0, zlib.compress(b"\0\xff" * 40), interlace=1))

# Every colour type at every bit depth it allows, plain and interlaced
# (Adam7 passes of a 5 x 3 image: some of them empty), the row filters
# 0 to 4 in turn; the types that can have tRNS with and without it.
def raw_image(w, h, depth, colour, interlace, seed):
    samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    passes = [(0, 0, 1, 1)] if not interlace else [
        (0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]
    state, data, row_no = seed, b"", 0
    for x0, y0, dx, dy in passes:
        pw, ph = len(range(x0, w, dx)), len(range(y0, h, dy))
        if pw == 0 or ph == 0:
            continue
        for _ in range(ph):
            bits = pw * samples * depth
            row = bytearray()
            for _ in range((bits + 7) // 8):
                state = (state * 1103515245 + 12345) % 2147483648
                row.append(state >> 16 & 255)
            if colour == 3 and depth >= 4:  # indices within the palette of four
                row = bytearray(b % 4 if depth == 8 else b & 0x33 for b in row)
            data += bytes([row_no % 5]) + bytes(row)
            row_no += 1
    return zlib.compress(data)


allowed = {0: (1, 2, 4, 8, 16), 2: (8, 16), 3: (1, 2, 4, 8), 4: (8, 16), 6: (8, 16)}
names = {0: "grey", 2: "rgb", 3: "palette", 4: "grey-alpha", 6: "rgba"}
plte = chunk(b"PLTE", bytes([0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255]))
for colour, depths in allowed.items():
    for depth in depths:
        for interlace in (0, 1):
            extra = plte if colour == 3 else b""
            idat = raw_image(5, 3, depth, colour, interlace, depth * 7 + colour)
            name = f"kind-{names[colour]}{depth}{'-adam7' if interlace else ''}"
            save(name + ".png", png(5, 3, depth, colour, idat, interlace, extra))
            if colour in (0, 2, 3) and not interlace:
                level = (1 << depth) - 2 if depth < 16 else 0x1234
                trns = {0: struct.pack(">H", max(level, 0)), 2: struct.pack(">HHH", 1, 2, max(level, 0)),
                        3: bytes([0, 128])}[colour]
                save(name + "-trns.png", png(5, 3, depth, colour, idat, interlace, extra + chunk(b"tRNS", trns)))

# The ancillary chunks the reader skips, before and after the image data,
# the image data split over several chunks, and a private chunk.
text = (chunk(b"tEXt", b"Comment\0made by hand") + chunk(b"zTXt", b"Title\0\0" + zlib.compress(b"zipped")) +
        chunk(b"iTXt", b"Author\0\0\0en\0Autor\0x"))
before = (chunk(b"gAMA", struct.pack(">I", 45455)) + chunk(b"cHRM", struct.pack(">8I", *range(8))) +
          chunk(b"sRGB", b"\0") + chunk(b"iCCP", b"icc\0\0" + zlib.compress(b"profile")) +
          chunk(b"sBIT", b"\5\6\5") + chunk(b"pHYs", struct.pack(">IIB", 2835, 2835, 1)) +
          chunk(b"oFFs", struct.pack(">iiB", 1, 2, 0)) + chunk(b"pCAL", b"p\0" + bytes(10) + b"\0\2m\0" + b"1\0" + b"2") +
          chunk(b"sCAL", b"\1" + b"1\0" + b"1") + chunk(b"sPLT", b"s\0\x08" + bytes(6)) +
          chunk(b"eXIf", b"MM\0\x2a\0\0\0\x08\0\0") + chunk(b"prVt", b"private") + text)
palette_extras = chunk(b"bKGD", b"\1") + chunk(b"hIST", struct.pack(">4H", 1, 2, 3, 4))
idat = raw_image(5, 3, 8, 3, 0, 99)
ihdr = struct.pack(">IIBBBBB", 5, 3, 8, 3, 0, 0, 0)
split = b"".join(chunk(b"IDAT", idat[i:i + 7]) for i in range(0, len(idat), 7))
save("chunks-every-ancillary.png", b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + before + plte + palette_extras +
     chunk(b"tRNS", b"\x40") + split + text + chunk(b"tIME", struct.pack(">HBBBBB", 2026, 1, 2, 3, 4, 5)) +
     chunk(b"IEND", b""))
EOF

# Every PAM kind at the MAXVALs that take each path (1, one that does not
# divide 255, 255, 16 bits), and the PPM and PGM ones.
/usr/bin/python3 - "$out/pam" <<'EOF'
import sys

out = sys.argv[1]
kinds = {"BLACKANDWHITE": 1, "GRAYSCALE": 1, "BLACKANDWHITE_ALPHA": 2, "GRAYSCALE_ALPHA": 2, "RGB": 3,
         "RGB_ALPHA": 4}
state = 7


def samples(n, maxval):
    global state
    data = b""
    for _ in range(n):
        state = (state * 1103515245 + 12345) % 2147483648
        v = (state >> 8) % (maxval + 1)
        data += v.to_bytes(2, "big") if maxval > 255 else bytes([v])
    return data


for tupltype, depth in kinds.items():
    for maxval in ((1,) if tupltype.startswith("BLACK") else (1, 100, 255, 65535)):
        head = f"P7\nWIDTH 3\nHEIGHT 2\nDEPTH {depth}\nMAXVAL {maxval}\nTUPLTYPE {tupltype}\nENDHDR\n"
        with open(f"{out}/kind-{tupltype.lower()}-{maxval}.pam", "wb") as f:
            f.write(head.encode() + samples(6 * depth, maxval))
for magic, depth, ext in (("P5", 1, "pgm"), ("P6", 3, "ppm")):
    for maxval in (1, 100, 255, 65535):
        with open(f"{out}/kind-{maxval}.{ext}", "wb") as f:
            f.write(f"{magic}\n# made by hand\n3 2\n{maxval}\n".encode() + samples(6 * depth, maxval))
EOF
echo "$(find "$out" -type f | wc -l) seeds in $out"
