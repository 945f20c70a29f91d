#!/bin/bash
# --thumbnail from every kind of input place: a file, standard input, a
# FIFO, each format; to a file or standard output. The thumbnail of a file
# is the thumbnail of its image written whole (a TGA read a band at a time
# gives what the whole read gives); files cut short fail with exit 1 and no
# OUTPUT, as does an OUTPUT that cannot be written.
. "$(dirname "$0")/common.bash"

# opaque, so that every file of it holds the same pixels
"$B" "$SAMPLE" --scale-up 3 --rgb24 big.tga || fail "making a big image"
"$B" big.tga --rle big-rle.tga || fail "making a run-length image"
"$B" big.tga big.png || fail "making a PNG"
"$B" big.tga big.pam || fail "making a PAM"
# transparent black where To BW makes black
"$B" "$SAMPLE" --scale-up 2 --to-bw --rle alpha.tga || fail "making an image with alpha"
"$B" --thumbnail 100 big.tga t.png || fail "--thumbnail of a TGA file"
"$B" --thumbnail 100 alpha.tga a.png || fail "--thumbnail of a TGA file with alpha"
same() { cmp -s "$1" "$2" || fail "$3: not the same thumbnail"; }
"$B" --thumbnail 100 big-rle.tga t-rle.png && same t.png t-rle.png "run-length file"
"$B" --thumbnail 100 big.png t-png.png && same t.png t-png.png "PNG file"
"$B" --thumbnail 100 big.pam t-pam.png && same t.png t-pam.png "PAM file"
# the other kinds of netpbm and an interlaced PNG: the same pixels
"$B" big.pam --format pam - | python3 -c '
import sys
d = sys.stdin.buffer.read()
head = d.index(b"ENDHDR\n") + 7
w = int(d.split(b"WIDTH ")[1].split(b"\n")[0]); h = int(d.split(b"HEIGHT ")[1].split(b"\n")[0])
px = d[head:]
rgb = bytes(b for i, b in enumerate(px) if i % 4 != 3)
open("big.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)' || fail "making a PPM"
"$B" --thumbnail 100 big.ppm t-ppm.png && same t.png t-ppm.png "PPM file"
if command -v pamtopng > /dev/null; then
    pamtopng -interlace big.ppm > big-adam7.png 2> /dev/null || fail "making an interlaced PNG"
    "$B" --thumbnail 100 big-adam7.png t-adam7.png && same t.png t-adam7.png "interlaced PNG file"
fi
for f in big.tga big-rle.tga big.png big.pam big.ppm; do
    "$B" --thumbnail 100 - "s-$f.png" < "$f" || fail "--thumbnail of $f on standard input"
    same t.png "s-$f.png" "$f on standard input"
done
"$B" --thumbnail 100 - s-alpha.png < alpha.tga && same a.png s-alpha.png "alpha.tga on standard input"
mkfifo fifo
cat alpha.tga > fifo &
writer=$!
# the writer may come after the reader has opened the FIFO: it waits for it
"$B" --thumbnail 100 fifo t-fifo.png || { kill "$writer" 2> /dev/null; fail "--thumbnail of a FIFO"; }
wait "$writer"
same a.png t-fifo.png "a FIFO"
"$B" --thumbnail 100 big.tga --format png - > t-out.png || fail "--thumbnail to standard output"
same t.png t-out.png "standard output"
# the size: the longer side SIZE, never enlarged
read -r w h < <(python3 -c 'import sys; d = open(sys.argv[1], "rb").read(24); print(int.from_bytes(d[16:20], "big"), int.from_bytes(d[20:24], "big"))' t.png)
[ "$w $h" = "100 67" ] || fail "the thumbnail of 1353 x 900 in 100 is $w x $h, not 100 x 67"
"$B" --thumbnail 2000 big.tga t-all.png || fail "--thumbnail larger than the image"
"$B" big.tga whole.png && same whole.png t-all.png "a thumbnail no smaller than its image"

# refused: exit 1, no OUTPUT, the reason on standard error
refused() {
    local what=$1
    shift
    rm -f out.png
    "$B" --thumbnail 64 "$@" 2> err
    local status=$?
    [ "$status" = 1 ] || fail "$what: exit status $status, not 1"
    [ -e out.png ] && fail "$what: out.png written"
    [ -s err ] || fail "$what: no reason given"
}
head -c 100000 big.tga > cut.tga
head -c 100000 big-rle.tga > cut-rle.tga
head -c 50000 big.png > cut.png
refused "a TGA cut short" cut.tga out.png
grep -q "ends before the image is complete" err || fail "a TGA cut short: $(cat err)"
refused "a run-length TGA cut short" cut-rle.tga out.png
refused "a PNG cut short" cut.png out.png
head -c 100000 big.pam > cut.pam
refused "a PAM cut short" cut.pam out.png
# from a pipe, where the length is not known before the end
for f in cut.png cut.pam; do
    rm -f out.png
    cat "$f" | "$B" --thumbnail 64 - out.png 2> err
    status=$?
    [ "$status" = 1 ] || fail "$f through a pipe: exit status $status, not 1"
    [ -e out.png ] && fail "$f through a pipe: out.png written"
done
# hostile headers over a few bytes: refused by the data limit at once
printf 'P7\nWIDTH 60000\nHEIGHT 60000\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n0123456789' > huge.pam
refused "a PAM of 60000 x 60000 over 10 bytes" huge.pam out.png
refused "the same through standard input" - out.png < huge.pam
printf 'P6\n2147483647 2147483647\n255\n012345' > huge.ppm
refused "a PPM of the largest size" huge.ppm out.png
python3 - << 'PY'
import struct, zlib
def chunk(t, d): return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
ihdr = struct.pack('>IIBBBBB', 60000, 60000, 8, 6, 0, 0, 0)
open('huge.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(bytes(1000))) + chunk(b'IEND', b''))
PY
refused "a PNG of 60000 x 60000 over a KiB" huge.png out.png
grep -q "data ends early" err || fail "a PNG of 60000 x 60000: $(cat err)"
rm -f out.png
cat huge.png | "$B" --thumbnail 64 - out.png 2> err
[ $? = 1 ] && [ ! -e out.png ] || fail "a PNG of 60000 x 60000 through a pipe: not refused"
refused "standard input cut short" - out.png < cut.tga
refused "a missing file" missing.tga out.png
: > empty.tga
refused "an empty file" empty.tga out.png
refused "a folder" . out.png
printf '\377\330\377\340\0\020JFIF\0\1\1\0\0\1\0\1\0\0' > photo.jpg
refused "a JPEG file" photo.jpg out.png
grep -q "a JPEG file" err || fail "a JPEG file: $(cat err)"
refused "a JPEG file on standard input" - out.png < photo.jpg
refused "a memory limit below the work" --memory-limit 64K big.tga out.png
grep -q "out of memory" err || fail "a memory limit below the work: $(cat err)"
mkdir ro && chmod 555 ro
if [ "$(id -u)" != 0 ]; then
    rm -f ro/out.png
    "$B" --thumbnail 64 big.tga ro/out.png 2> err && fail "an OUTPUT folder that cannot be written"
    [ -e ro/out.png ] && fail "wrote into a folder that cannot be written"
fi
[ -z "$(ls -A ro)" ] || fail "left $(ls -A ro) in the output folder"
exit 0
