#!/bin/sh
# PNG to TGA by kind of PNG file, against the fastest PNG decoder among the
# peers (libvips, decoding only: vips avg) and Pillow (decoding only), and
# against the peers' own PNG-in, TGA-out jobs (Pillow and ImageMagick, each
# writing its TGA as it chooses: grey and palette files as 8-bit TGA),
# whole processes, medians by hyperfine: the benchmark photo of peers.sh as 8-bit
# RGBA, RGB, grey and palette files (Pillow's default level), 16-bit RGBA
# and Adam7-interlaced RGBA (ImageMagick's). BEFORE, when set, names an
# earlier pixquill-batch timed beside ours (interlaced files at least as
# fast as before).
#
# Usage: [RUNS=5] [BEFORE=old/pixquill-batch] taskset -c 2,3 bench/png_kinds.sh [BUILD_DIR]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
batch=${PIXQUILL_BATCH:-$build/batch/pixquill-batch}
runs=${RUNS:-5}
py=/usr/bin/python3
work=$(mktemp -d "${TMPDIR:-/tmp}/pixquill-kinds.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
"$py" - "$work" <<'PY'
import sys
from PIL import Image, ImageChops
d = sys.argv[1]
n = 4096
ramp = Image.linear_gradient('L').resize((n, n))
r = ramp.rotate(90)
b = ImageChops.add(ramp.transpose(Image.Transpose.ROTATE_180), Image.effect_noise((n, n), 24), 2.0)
im = Image.merge('RGBA', (ImageChops.add(r, Image.effect_noise((n, n), 8), 1.5, -40), ramp, b, Image.new('L', (n, n), 255)))
im.save(d + '/rgba.png')
im.convert('RGB').save(d + '/rgb.png')
im.convert('L').save(d + '/grey.png')
im.convert('P').save(d + '/palette.png')
PY
convert "$work/rgba.png" -evaluate add 0.3% PNG64:"$work/rgba16.png"
convert "$work/rgba.png" -interlace PNG "$work/interlaced.png"
cat >"$work/pil_decode.py" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).load()
PY
cat >"$work/pil_to_tga.py" <<'PY'
import sys
from PIL import Image
Image.open(sys.argv[1]).save(sys.argv[2])
PY
median() {  # median ms of the command
  hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/t.json" "$*" >/dev/null 2>&1
  "$py" -c 'import json,sys; print("%.1f" % (json.load(open(sys.argv[1]))["results"][0]["median"] * 1e3))' "$work/t.json"
}
printf '| file | size | ours ms | libvips ms | Pillow ms | ratio to the fastest decoder | Pillow to TGA ms | ImageMagick to TGA ms | ratio to the fastest TGA job |%s\n' "${BEFORE:+ before ms |}"
printf '|---|---|---|---|---|---|---|---|---|%s\n' "${BEFORE:+---|}"
for kind in rgba rgb grey palette rgba16 interlaced; do
  f="$work/$kind.png"
  ours=$(median "$batch" "$f" "$work/out.tga")
  vips=$(median vips avg "$f")
  pil=$(median "$py" "$work/pil_decode.py" "$f")
  ratio=$("$py" -c "print('%.2f' % ($ours / min($vips, $pil)))")
  pil_tga=$(median "$py" "$work/pil_to_tga.py" "$f" "$work/pil.tga")
  magick_tga=$(median /usr/bin/convert "$f" "$work/magick.tga")
  ratio_tga=$("$py" -c "print('%.2f' % ($ours / min($pil_tga, $magick_tga)))")
  before=""
  [ -n "${BEFORE:-}" ] && before=" $(median "$BEFORE" "$f" "$work/out.tga") |"
  printf '| %s | %d B | %s | %s | %s | %s | %s | %s | %s |%s\n' "$kind" "$(wc -c <"$f")" "$ours" "$vips" "$pil" "$ratio" \
    "$pil_tga" "$magick_tga" "$ratio_tga" "$before"
done
