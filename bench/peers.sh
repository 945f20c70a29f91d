#!/bin/sh
# Whole-process times of pixquill-batch against other programs on a
# 4096 x 4096 photo-like RGBA image, medians by hyperfine (or a small timing
# loop without it), and the ratios the benchmarks aim at:
#   decode  plain TGA: ours / stb_image, run-length TGA: ours / Pillow
#   encode  plain and run-length: ours / the faster of stb_image_write, Pillow
#   to-bw   TGA in, TGA out: ours / Pillow's Floyd-Steinberg convert('1')
#   round trip  TGA in, the same TGA out (plain, and run-length from a
#           run-length file), once into a new file and once replacing an
#           output already on disk and synced before each run: ours / the
#           faster of stb_image, Pillow
#   png encode  raw RGBA in (PAM; libvips its own .v), PNG out at the same
#           zlib-scale level (PNG_LEVEL, default 6, ours' default): ours / the
#           fastest of Pillow, ImageMagick, libvips, with the file sizes
#   png decode  the same PNG (Pillow's at that level) in: ours / the fastest
#   png in, tga out  Pillow's PNG to a TGA file: ours / the fastest of
#           stb_image, Pillow, ImageMagick, libvips (decoding only)
#   tga in, png out  the TGA to PNG at each program's default level: ours /
#           the fastest of Pillow, ImageMagick, libvips, with the file sizes
# Ours decodes into a PAM file (the batch tool always writes its result);
# the peers only decode. Encoding reads a PAM file in every program.
#
# Usage: bench/peers.sh [BUILD_DIR] (default build); PIXQUILL_BATCH overrides
# the program. RUNS sets the runs per command (default 10; PNG_RUNS those of
# the slower PNG commands, default 3). Needs Pillow for /usr/bin/python3;
# stb (libstb-dev), ImageMagick, netpbm and libvips (libvips-tools) are used
# when present.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
batch=${PIXQUILL_BATCH:-$build/batch/pixquill-batch}
runs=${RUNS:-10}
py=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/pixquill-peers.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

[ -x "$batch" ] || { echo "no pixquill-batch at $batch" >&2; exit 1; }

# Inputs: gradients with noise, opaque.
"$py" - "$work" <<'PY'
import sys
from PIL import Image, ImageChops
d = sys.argv[1]
n = 4096
ramp = Image.linear_gradient('L').resize((n, n))
r = ramp.rotate(90)
g = ramp
b = ImageChops.add(ramp.transpose(Image.Transpose.ROTATE_180), Image.effect_noise((n, n), 24), 2.0)
a = Image.new('L', (n, n), 255)
im = Image.merge('RGBA', (ImageChops.add(r, Image.effect_noise((n, n), 8), 1.5, -40), g, b, a))
im.save(d + '/photo.tga')
im.save(d + '/photo_rle.tga', compression='tga_rle')
with open(d + '/photo.pam', 'wb') as f:
    f.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % (n, n))
    f.write(im.tobytes())
PY

have_stb=no
if [ -f /usr/include/stb/stb_image.h ] && [ -f /usr/include/stb/stb_image_write.h ]; then
  cc -O2 -o "$work/stb_peer" "$root/bench/stb_peer.c" -lm && have_stb=yes
fi
have_hyperfine=no
command -v hyperfine >/dev/null 2>&1 && have_hyperfine=yes

# time_cmd NAME COMMAND: records the median seconds of COMMAND in $work/NAME;
# PREPARE, when set, is a shell command run before each run, untimed.
time_cmd() {
  name=$1
  shift
  if [ "$have_hyperfine" = yes ]; then
    if [ -n "${PREPARE:-}" ]; then
      hyperfine -N --warmup 1 --runs "$runs" --prepare "sh -c '$PREPARE'" --export-json "$work/$name.json" "$*" \
        >/dev/null 2>&1
    else
      hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/$name.json" "$*" >/dev/null 2>&1
    fi
    "$py" -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
      "$work/$name.json" >"$work/$name"
  else
    PREPARE=${PREPARE:-} "$py" - "$runs" "$@" >"$work/$name" <<'PY'
import os, subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
prepare = os.environ.get('PREPARE')
def before():
    if prepare: subprocess.run(prepare, shell=True, check=True)
before(); subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
t = []
for _ in range(runs):
    before()
    t0 = time.perf_counter(); subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL); t.append(time.perf_counter() - t0)
t.sort(); print(t[len(t) // 2])
PY
  fi
  printf '  %-22s %8.1f ms\n' "$name" "$("$py" -c "print(float(open('$work/$name').read()) * 1000)")"
}


echo "whole processes, 4096 x 4096 RGBA, median of $runs ($(nproc) cores visible)"
time_cmd ours_decode "$batch" "$work/photo.tga" "$work/out.pam"
time_cmd ours_decode_rle "$batch" "$work/photo_rle.tga" "$work/out.pam"
time_cmd ours_encode "$batch" "$work/photo.pam" "$work/out.tga"
time_cmd ours_encode_rle "$batch" "$work/photo.pam" --rle "$work/out.tga"
time_cmd ours_to_bw "$batch" "$work/photo.tga" --to-bw "$work/out.tga"
# Pillow jobs as scripts: sys.argv[1] in, sys.argv[2] out
cat >"$work/pil_decode.py" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).load()
PY
cat >"$work/pil_encode.py" <<'PY'
import sys
from PIL import Image
f = open(sys.argv[1], 'rb')
for _ in range(7):
    f.readline()
im = Image.frombytes('RGBA', (4096, 4096), f.read())
if len(sys.argv) > 3:
    im.save(sys.argv[2], compression='tga_rle')
else:
    im.save(sys.argv[2])
PY
cat >"$work/pil_to_bw.py" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).convert('1').save(sys.argv[2])
PY
time_cmd pillow_decode "$py" "$work/pil_decode.py" "$work/photo.tga"
time_cmd pillow_decode_rle "$py" "$work/pil_decode.py" "$work/photo_rle.tga"
time_cmd pillow_encode "$py" "$work/pil_encode.py" "$work/photo.pam" "$work/pil.tga"
time_cmd pillow_encode_rle "$py" "$work/pil_encode.py" "$work/photo.pam" "$work/pil.tga" rle
time_cmd pillow_to_bw "$py" "$work/pil_to_bw.py" "$work/photo.tga" "$work/pil_bw.tga"
if [ "$have_stb" = yes ]; then
  time_cmd stb_decode "$work/stb_peer" decode "$work/photo.tga"
  time_cmd stb_decode_rle "$work/stb_peer" decode "$work/photo_rle.tga"
  time_cmd stb_encode "$work/stb_peer" encode "$work/photo.pam" "$work/stb.tga"
  time_cmd stb_encode_rle "$work/stb_peer" encode-rle "$work/photo.pam" "$work/stb.tga"
fi
cat >"$work/pil_copy.py" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1])
if len(sys.argv) > 3:
    im.save(sys.argv[2], compression='tga_rle')
else:
    im.save(sys.argv[2])
PY
# round trips: into a new file (the output removed before each run), and
# replacing an output already on disk, written and synced before each run so
# that no write-back of it is pending
echo "round trips, TGA to TGA"
new="rm -f $work/rt.tga; sync"
for kind in plain rle; do
  in=$work/photo.tga stb_mode=copy rle_arg="" pil_arg=""
  if [ "$kind" = rle ]; then
    in=$work/photo_rle.tga stb_mode=copy-rle rle_arg=--rle pil_arg=rle
  fi
  replace="cp $in $work/rt.tga && sync $work/rt.tga"
  # shellcheck disable=SC2086
  PREPARE=$new time_cmd ours_rt_${kind}_new "$batch" "$in" $rle_arg "$work/rt.tga"
  # shellcheck disable=SC2086
  PREPARE=$replace time_cmd ours_rt_${kind}_replace "$batch" "$in" $rle_arg "$work/rt.tga"
  # shellcheck disable=SC2086
  PREPARE=$new time_cmd pillow_rt_${kind}_new "$py" "$work/pil_copy.py" "$in" "$work/rt.tga" $pil_arg
  # shellcheck disable=SC2086
  PREPARE=$replace time_cmd pillow_rt_${kind}_replace "$py" "$work/pil_copy.py" "$in" "$work/rt.tga" $pil_arg
  if [ "$have_stb" = yes ]; then
    PREPARE=$new time_cmd stb_rt_${kind}_new "$work/stb_peer" "$stb_mode" "$in" "$work/rt.tga"
    PREPARE=$replace time_cmd stb_rt_${kind}_replace "$work/stb_peer" "$stb_mode" "$in" "$work/rt.tga"
  fi
done

if [ -x /usr/bin/convert ]; then
  runs_saved=$runs
  runs=3
  time_cmd magick_decode /usr/bin/convert "$work/photo.tga" "$work/magick.pam"
  time_cmd magick_to_bw /usr/bin/convert "$work/photo.tga" -dither FloydSteinberg -monochrome "$work/magick_bw.tga"
  runs=$runs_saved
fi

# PNG, every program at the same level: Pillow's compress_level, ImageMagick's
# quality (tens digit the zlib level, 5 its adaptive filters), vips's
# --compression.
level=${PNG_LEVEL:-6}
cat >"$work/pil_png_encode.py" <<'PY'
import sys
from PIL import Image
f = open(sys.argv[1], 'rb')
for _ in range(7):
    f.readline()
Image.frombytes('RGBA', (4096, 4096), f.read()).save(sys.argv[2], compress_level=int(sys.argv[3]))
PY
"$py" "$work/pil_png_encode.py" "$work/photo.pam" "$work/photo.png" "$level"
runs_saved=$runs
runs=${PNG_RUNS:-3}
echo "PNG at level $level, median of $runs"
time_cmd ours_png_encode "$batch" "$work/photo.pam" --png-level "$level" "$work/ours.png"
time_cmd pillow_png_encode "$py" "$work/pil_png_encode.py" "$work/photo.pam" "$work/pil.png" "$level"
[ -x /usr/bin/convert ] && time_cmd magick_png_encode /usr/bin/convert "$work/photo.pam" -quality "${level}5" "$work/magick.png"
if command -v vips >/dev/null 2>&1; then
  vips copy "$work/photo.png" "$work/photo.v"
  time_cmd vips_png_encode vips pngsave "$work/photo.v" "$work/vips.png" --compression "$level"
fi
# ours hands the pixels on as a PAM on standard output (which the timing
# discards), as in a pipeline; into a file it would pay for the file's 64 MiB
# of pages as well, which the peers, decoding only, do not
time_cmd ours_png_decode "$batch" "$work/photo.png" --format pam -
time_cmd pillow_png_decode "$py" "$work/pil_decode.py" "$work/photo.png"
[ -x /usr/bin/convert ] && time_cmd magick_png_decode /usr/bin/convert "$work/photo.png" "$work/magick.pam"
# vips decodes lazily: the average makes it decode every pixel
command -v vips >/dev/null 2>&1 && time_cmd vips_png_decode vips avg "$work/photo.png"
# The texture pipeline's two steps, each program doing the whole job where
# it can: PNG in (Pillow's default level), TGA out; TGA in, PNG out at each
# program's default level. libvips writes no TGA (only through ImageMagick):
# its PNG decode above (vips avg) stands for it.
runs=${PNG_RUNS_PIPELINE:-5}
echo "PNG in, TGA out, median of $runs"
cat >"$work/pil_png_to_tga.py" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])
PY
time_cmd ours_png_to_tga "$batch" "$work/photo.png" "$work/ours_from_png.tga"
[ "$have_stb" = yes ] && time_cmd stb_png_to_tga "$work/stb_peer" copy "$work/photo.png" "$work/stb_from_png.tga"
time_cmd pillow_png_to_tga "$py" "$work/pil_png_to_tga.py" "$work/photo.png" "$work/pil_from_png.tga"
[ -x /usr/bin/convert ] && time_cmd magick_png_to_tga /usr/bin/convert "$work/photo.png" "$work/magick_from_png.tga"
echo "TGA in, PNG out (default levels), median of $runs"
time_cmd ours_tga_to_png "$batch" "$work/photo.tga" "$work/ours_default.png"
time_cmd pillow_tga_to_png "$py" "$work/pil_png_to_tga.py" "$work/photo.tga" "$work/pil_default.png"
[ -x /usr/bin/convert ] && time_cmd magick_tga_to_png /usr/bin/convert "$work/photo.tga" "$work/magick_default.png"
command -v vips >/dev/null 2>&1 && time_cmd vips_tga_to_png vips pngsave "$work/photo.tga" "$work/vips_default.png"
runs=$runs_saved
echo "PNG file sizes (bytes)"
for f in ours pil magick vips ours_default pil_default magick_default vips_default; do
  [ -f "$work/$f.png" ] && printf '  %-22s %10d\n' "$f.png" "$(wc -c <"$work/$f.png")"
done

ratio() {  # ratio LABEL OURS PEER...: ours over the fastest peer present
  label=$1
  ours=$2
  shift 2
  "$py" - "$work" "$label" "$ours" "$@" <<'PY'
import os, sys
d, label, ours, peers = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
t = lambda n: float(open(os.path.join(d, n)).read())
have = [p for p in peers if os.path.exists(os.path.join(d, p))]
best = min(have, key=t)
r = t(ours) / t(best)
print('  %-28s %6.2f  (%s %.1f ms / %s %.1f ms)  %s' % (label, r, ours, t(ours) * 1e3, best, t(best) * 1e3,
      'met' if r <= float(os.environ.get('RATIO_TARGET', '0.5')) else 'unmet'))
PY
}

echo "ratios (target at most 0.5)"
ratio "decode plain / stb_image" ours_decode stb_decode
ratio "decode rle / Pillow" ours_decode_rle pillow_decode_rle
ratio "encode plain / fastest" ours_encode stb_encode pillow_encode
ratio "encode rle / fastest" ours_encode_rle stb_encode_rle pillow_encode_rle
ratio "to-bw / Pillow" ours_to_bw pillow_to_bw
ratio "round trip, new file" ours_rt_plain_new stb_rt_plain_new pillow_rt_plain_new
ratio "round trip, replacing" ours_rt_plain_replace stb_rt_plain_replace pillow_rt_plain_replace
ratio "rle round trip, new file" ours_rt_rle_new stb_rt_rle_new pillow_rt_rle_new
ratio "rle round trip, replacing" ours_rt_rle_replace stb_rt_rle_replace pillow_rt_rle_replace
echo "PNG ratios (target below 1 at no larger a file)"
export RATIO_TARGET=0.999
ratio "png encode / fastest" ours_png_encode pillow_png_encode magick_png_encode vips_png_encode
ratio "png decode / fastest" ours_png_decode pillow_png_decode magick_png_decode vips_png_decode
echo "pipeline ratios (target at most 0.5; TGA to PNG at a file no larger than Pillow's)"
export RATIO_TARGET=0.5
ratio "png in, tga out / fastest" ours_png_to_tga stb_png_to_tga pillow_png_to_tga magick_png_to_tga vips_png_decode
ratio "tga in, png out / fastest" ours_tga_to_png pillow_tga_to_png magick_tga_to_png vips_tga_to_png
[ "$(wc -c <"$work/ours_default.png")" -le "$(wc -c <"$work/pil_default.png")" ] &&
  echo "  ours_default.png no larger than Pillow's: met" || echo "  ours_default.png larger than Pillow's: unmet"
# Thumbnails of 1k, 4k and 8k TGA files against vipsthumbnail and
# ImageMagick, time and peak memory (THUMBNAILS=0 leaves them out).
if [ "${THUMBNAILS:-1}" != 0 ]; then
  echo "thumbnails (bench/thumbnail_peers.sh; target below 0.5 of the faster at 8192, less memory than either)"
  RUNS=${THUMBNAIL_RUNS:-5} "$root/bench/thumbnail_peers.sh" "$build"
fi
