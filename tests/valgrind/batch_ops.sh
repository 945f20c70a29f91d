#!/bin/sh
# valgrind's memcheck over pixquill-batch: every operation, every output
# form, the failures, and the damaged TGA files among the fuzz seeds. No
# invalid read or write, no use of uninitialised memory, no definitely lost
# block. The PNG and netpbm seeds are batch_seeds.sh's. Needs PIXQUILL_BATCH
# and PIXQUILL_SOURCE_DIR (CTest sets them).
. "$(dirname "$0")/memcheck.bash"

img="$work/in.tga"
/usr/bin/convert "$PIXQUILL_SOURCE_DIR/samples/chelsea.tga" -crop 41x29+200+110 +repage -type TrueColor "$img"
box=3,4,30,20,0.6
# The operations run left to right on one image, so each run goes through
# many of them, Undo between, and ends in each output form.
run 0 "$img" --seed 5 --to-bw --undo --smooth --scale-up 3 --scale-down 2 --undo --undo \
  --paint-strokes 3,5,0 --paint-strokes 2,7,1 --undo --paint-strokes 4,3,2 --paint-strokes 1,9,3 \
  --paint-edges 0 --undo --paint-edges 40 --paint-edges 255 --reduce-red "$box" "$work/a.tga"
run 0 "$img" --seed 6 --reduce-red "$box" --smooth --to-bw --paint-edges 9 \
  --paint-strokes 2,2,2 --undo --scale-up 2 --rle "$work/b.tga"
# every operation on an image without pixels, which is then refused
run 1 "$img" --seed 7 --scale-down 50 --smooth --to-bw --paint-edges 9 --paint-strokes 2,2,2 \
  --scale-up 3 --undo "$work/empty.pam"
run 0 "$work/a.tga" --scale-up 2 --paint-strokes 5,8,3 --rgb24 "$work/c.tga"
run 0 "$work/c.tga" --scale-down 3 --rle --rgb24 "$work/d.tga"
run 0 "$work/b.tga" --smooth "$work/e.pam"
run 0 "$work/e.pam" --to-bw "$work/f.tga"
run 0 "$work/a.tga" --to-bw "$work/g.png"
run 0 "$work/g.png" --scale-up 2 --rgb24 --png-level 1 "$work/h.png"
run 0 "$work/h.png" --premultiplied --smooth "$work/i.pam"
run 0 --info "$work/a.tga" "$work/g.png" "$work/i.pam"
# Failures: corners outside the image, an unwritable output, a missing input.
run 2 "$img" --reduce-red 0,0,99,99,0.5 "$work/outside.tga"
run 1 "$img" --to-bw "$work/no/such/folder/x.tga"
run 1 "$work/missing.tga" "$work/x.pam"
# Damaged and unusual files: success or a clean failure. (The huge-header
# seeds are left out: under memcheck they would really ask for gigabytes.)
for name in code-rle-past-end code-rle-short code-raw-short code-rle-across-rows code-cmap-out-of-range \
            code-cmap-first2 code-cmap-16bit-index code-depth40 code-grey16-rle code-short-header \
            code-cmap15-rle pil-la-rle im-cmap16-RLE; do
  run any "$PIXQUILL_SOURCE_DIR/fuzz/seeds/$name.tga" --smooth "$work/seed.pam"
done
finish
