#!/bin/sh
# Thumbnails of big files: pixquill-batch --thumbnail 256 against
# vipsthumbnail (libvips, which shrinks on load where its loader can) and
# ImageMagick's convert -thumbnail 256x256, on 32-bit photo-like images of
# 1024, 4096 and 8192 pixels square, TGA plain and run-length, PNG (ours,
# and interlaced by pamtopng when netpbm is there) and PAM: the median
# whole-process time (hyperfine, or a small timing loop without it) and the
# peak memory (maximum resident set, /usr/bin/time). The target: on the
# 8192 x 8192 files, under 0.5 of the faster peer's time with less peak
# memory than either. Then files a thumbnailer must refuse (an 8192 x 8192
# file cut in half, a header of 65535 x 65535 over 1 KiB): exit 1, time and
# memory.
#
# Usage: bench/thumbnail_peers.sh [BUILD_DIR] (default build);
# PIXQUILL_BATCH overrides the program, RUNS the runs per command (default
# 5). Needs Pillow and /usr/bin/time; the peers are used when present.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
batch=${PIXQUILL_BATCH:-$build/batch/pixquill-batch}
runs=${RUNS:-5}
py=/usr/bin/python3
convert=/usr/bin/convert  # ImageMagick itself, not a wrapper of that name
work=$(mktemp -d "${TMPDIR:-/tmp}/pixquill-thumbs.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
[ -x "$batch" ] || { echo "no pixquill-batch at $batch" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "no /usr/bin/time (the time package)" >&2; exit 1; }

"$py" - "$work" <<'PY'
import sys
from PIL import Image, ImageChops
d = sys.argv[1]
for n in (1024, 4096, 8192):
    ramp = Image.linear_gradient('L').resize((n, n))
    noise = Image.effect_noise((n, n), 24)
    a = ImageChops.add(ramp.rotate(45), Image.new('L', (n, n), 40))
    im = Image.merge('RGBA', (ImageChops.add(ramp.rotate(90), noise, 1.5, -40), ramp,
                              ImageChops.add(ramp.transpose(Image.Transpose.ROTATE_180), noise, 2.0), a))
    im.save('%s/plain%d.tga' % (d, n))
    im.save('%s/rle%d.tga' % (d, n), compression='tga_rle')
with open(d + '/plain8192.tga', 'rb') as f:
    data = f.read()
with open(d + '/cut8192.tga', 'wb') as f:
    f.write(data[:len(data) // 2])
with open(d + '/huge.tga', 'wb') as f:
    f.write(bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 8]) + bytes(1024))
PY

for n in 1024 4096 8192; do
  "$batch" "$work/plain$n.tga" "$work/png$n.png"
  "$batch" "$work/plain$n.tga" "$work/pam$n.pam"
  if command -v pamtopng >/dev/null 2>&1; then
    pamtopng -interlace "$work/pam$n.pam" > "$work/adam7-$n.png"
  fi
done

have_hyperfine=no
command -v hyperfine >/dev/null 2>&1 && have_hyperfine=yes
# median seconds of a command that must succeed
median() {
  if [ "$have_hyperfine" = yes ]; then
    hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/t.json" "$*" >/dev/null 2>&1
    "$py" -c 'import json,sys; print("%.3f" % json.load(open(sys.argv[1]))["results"][0]["median"])' "$work/t.json"
  else
    "$py" - "$runs" "$@" <<'PY'
import subprocess, sys, time
runs = int(sys.argv[1]); cmd = sys.argv[2:]
subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
t = []
for _ in range(runs):
    s = time.perf_counter(); subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL); t.append(time.perf_counter() - s)
print("%.3f" % sorted(t)[len(t) // 2])
PY
  fi
}
# peak resident memory in MiB
peak() {
  /usr/bin/time -f %M -o "$work/mem" "$@" >/dev/null 2>&1 || true
  awk 'END { printf "%.1f", $1 / 1024 }' "$work/mem"
}

echo "| input | pixquill-batch s | vipsthumbnail s | convert -thumbnail s | ours / faster | pixquill-batch MiB | from a pipe MiB | vipsthumbnail MiB | convert MiB |"
echo "|---|---|---|---|---|---|---|---|---|"
for n in 1024 4096 8192; do
  for kind in plain rle png adam7 pam; do
    case $kind in
      png) f=$work/png$n.png ;;
      adam7) f=$work/adam7-$n.png ;;
      pam) f=$work/pam$n.pam ;;
      *) f=$work/$kind$n.tga ;;
    esac
    [ -e "$f" ] || continue
    t_ours=$(median "$batch" --thumbnail 256 "$f" "$work/ours.png")
    m_ours=$(peak "$batch" --thumbnail 256 "$f" "$work/ours.png")
    # (the shell's peak is that of its largest child, pixquill-batch)
    m_pipe=$(peak sh -c 'cat "$1" | "$2" --thumbnail 256 - "$3"' sh "$f" "$batch" "$work/ours.png")
    t_vips=- m_vips=- t_im=- m_im=-
    if command -v vipsthumbnail >/dev/null 2>&1; then
      t_vips=$(median vipsthumbnail -s 256 -o "$work/vips.png" "$f")
      m_vips=$(peak vipsthumbnail -s 256 -o "$work/vips.png" "$f")
    fi
    if [ -x "$convert" ]; then
      t_im=$(median "$convert" "$f" -thumbnail 256x256 "$work/im.png")
      m_im=$(peak "$convert" "$f" -thumbnail 256x256 "$work/im.png")
    fi
    ratio=$("$py" -c 'import sys
t = [float(x) for x in sys.argv[2:] if x != "-"]
print("%.2f" % (float(sys.argv[1]) / min(t)) if t else "-")' "$t_ours" "$t_vips" "$t_im")
    echo "| $kind $n x $n | $t_ours | $t_vips | $t_im | $ratio | $m_ours | $m_pipe | $m_vips | $m_im |"
  done
done

echo
echo "| refused input | exit status | s | MiB |"
echo "|---|---|---|---|"
for f in cut8192 huge; do
  status=0
  "$batch" --thumbnail 256 "$work/$f.tga" "$work/refused.png" 2>/dev/null || status=$?
  [ -e "$work/refused.png" ] && echo "$f: an output was written" >&2
  s=$("$py" - "$batch" "$work/$f.tga" "$work/refused.png" <<'PY'
import subprocess, sys, time
t = []
for _ in range(5):
    s = time.perf_counter()
    subprocess.run([sys.argv[1], "--thumbnail", "256", sys.argv[2], sys.argv[3]], stderr=subprocess.DEVNULL)
    t.append(time.perf_counter() - s)
print("%.3f" % sorted(t)[2])
PY
)
  echo "| $f | $status | $s | $(peak "$batch" --thumbnail 256 "$work/$f.tga" "$work/refused.png") |"
done
