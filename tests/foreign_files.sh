#!/bin/bash
# Writes one file of every format that pixquill recognises but does not read
# into the folder $1, and prints the table of them, one line each:
#   FILE<TAB>WORDS
# where WORDS are what every program says after "FILE: ". ImageMagick makes
# the files it can write; the rest are made here as their writers begin
# them (a header and some bytes), or by the tools that make them.
set -eu
dir=$1
cd "$dir"
tail=" file; pixquill reads TGA, PNG and netpbm images"
row() { printf '%s\t%s\n' "$1" "$2$tail"; }
magick() {  # magick FILE WORDS: a small image in the format FILE's extension names
    /usr/bin/convert -size 40x30 gradient:blue-yellow "$1" >/dev/null 2>&1 || {
        echo "convert cannot write $1" >&2
        exit 1
    }
    row "$1" "$2"
}
bytes() {  # bytes FILE WORDS PYTHON-EXPRESSION: the bytes the expression gives
    python3 -c "import sys; sys.stdout.buffer.write($3)" > "$1"
    row "$1" "$2"
}
magick icon.ico "an ICO"
/usr/bin/convert -size 64x64 xc:red -define icon:auto-resize=64,32,16 sizes.ico
row sizes.ico "an ICO"
# a cursor is an icon whose type is 2 (and whose planes and bits are its hotspot)
python3 -c "
import sys; b = bytearray(open('icon.ico', 'rb').read()); b[2] = 2; b[10:14] = bytes([5, 0, 7, 0])
open('pointer.cur', 'wb').write(b)"
row pointer.cur "a CUR"
magick picture.bmp "a BMP"
magick anim.gif "a GIF"
magick photo.jpg "a JPEG"
magick photo.jp2 "a JPEG 2000"
magick scan.tif "a TIFF"
magick web.webp "a WebP"
magick layers.psd "a PSD"
magick texture.dds "a DDS"
magick sky.hdr "a Radiance HDR"
magick old.pcx "a PCX"
magick iris.sgi "an SGI"
magick icon.xpm "an XPM"
magick float.pfm "a PFM"
bytes photo.jxl "a JPEG XL" "b'\xff\x0a\xfa\x1f' + bytes(60)"
bytes boxed.jxl "a JPEG XL" "b'\0\0\0\x0cJXL \r\n\x87\n' + b'\0\0\0\x14ftypjxl ' + bytes(40)"
bytes photo.avif "an AVIF" "b'\0\0\0\x1cftypavif\0\0\0\0avifmif1miaf' + bytes(40)"
bytes photo.heic "a HEIF" "b'\0\0\0\x18ftypheic\0\0\0\0mif1heic' + bytes(40)"
bytes render.exr "an OpenEXR" "b'\x76\x2f\x31\x01\x02\0\0\0channels\0chlist\0' + bytes(40)"
bytes tiny.qoi "a QOI" "b'qoif\0\0\0\x28\0\0\0\x1e\x04\x00' + bytes(30) + bytes(7) + b'\x01'"
bytes paper.pdf "a PDF" "b'%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< >>\nendobj\n'"
python3 -c "
import bz2, gzip, lzma, zipfile
data = b'pixquill test data\n' * 20
open('texture.tga.gz', 'wb').write(gzip.compress(data))
open('textures.bz2', 'wb').write(bz2.compress(data))
open('textures.xz', 'wb').write(lzma.compress(data))
with zipfile.ZipFile('textures.zip', 'w') as z: z.writestr('a.txt', data)"
row texture.tga.gz "a gzip"
row textures.zip "a zip"
row textures.bz2 "a bzip2"
row textures.xz "an xz"
cp /bin/true program
row program "an ELF executable"
printf 'These textures are from the 2026 pack.\nSee LICENSE.\n' > README
row README "a text"
# text shorter than a TGA header
printf 'see the README\n' > NOTE
row NOTE "a text"
printf 'v2\n' > VERSION
row VERSION "a text"
