#!/bin/bash
# pixquill-batch --check and --info on real files: sound files of every image
# type (TGA 1.0 and 2.0) pass with exit 0, a faulty one exits 1 naming its
# findings, a bad command line exits 2; --info --json is JSON Lines with the
# right fields for every image type, a PNG, a PAM and a broken file; TGA 2.0
# metadata shows in both --info forms; headers declaring gigabytes,
# /dev/zero and a 300 MB file are described under 64 MiB of memory.
. "$(dirname "$0")/common.bash"

# every image type, 2 x 2, with and without a TGA 2.0 footer and extension
python3 - <<'PY' || fail "making the fixtures"
import struct
def tga(t, w, h, depth, desc, data, cmap=b'', first=0, length=0, entry=0):
    return struct.pack('<BBBHHBHHHHBB', 0, 1 if cmap else 0, t, first, length, entry,
                       0, 0, w, h, depth, desc) + cmap + data
def tga2(body, software, attributes):
    ext = bytearray(495)
    struct.pack_into('<H', ext, 0, 495)
    ext[426:426 + len(software)] = software.encode()
    struct.pack_into('<H', ext, 467, 210)      # version 2.10
    ext[469] = ord('a')
    ext[494] = attributes
    return body + bytes(ext) + struct.pack('<II', len(body), 0) + b'TRUEVISION-XFILE.\0'
cmap = bytes([0, 0, 255, 0, 255, 0])
files = {
    't1': tga(1, 2, 2, 8, 0, bytes([0, 1, 1, 0]), cmap, 0, 2, 24),
    't2': tga(2, 2, 2, 32, 8, bytes(range(16))),
    't3': tga(3, 2, 2, 8, 0x20, bytes([1, 2, 3, 4])),
    't9': tga(9, 2, 2, 8, 0, bytes([0x81, 1, 0x81, 0]), cmap, 0, 2, 24),
    't10': tga(10, 2, 2, 24, 0, bytes([0x81, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9])),
    't11': tga(11, 2, 2, 8, 0, bytes([0x81, 7, 0x81, 8])),
}
for name, body in files.items():
    open(name + '.tga', 'wb').write(body)
    open(name + '-2.0.tga', 'wb').write(tga2(body, 'pixquill tests', 3))
# faults: data cut short, then junk after the pixels
open('faulty.tga', 'wb').write(tga(2, 2, 2, 24, 0, bytes(12) + b'junk'))
open('short.tga', 'wb').write(tga(2, 4, 4, 24, 0, bytes(5)))
open('broken.tga', 'wb').write(bytes(17))
PY
"$B" "$SAMPLE" sample.png || fail "making a PNG"
"$B" "$SAMPLE" sample.pam || fail "making a PAM"
sound=(t1.tga t2.tga t3.tga t9.tga t10.tga t11.tga t1-2.0.tga t2-2.0.tga t3-2.0.tga t9-2.0.tga t10-2.0.tga
       t11-2.0.tga sample.png sample.pam)

# --- --check
"$B" --check "${sound[@]}" > check.out 2>&1 || fail "sound files did not pass --check: $(cat check.out)"
[ "$(grep -c ': OK$' check.out)" = "${#sound[@]}" ] || fail "not one OK a file: $(cat check.out)"
"$B" --check t2.tga faulty.tga > check.out 2>&1
[ $? = 1 ] || fail "a faulty file did not exit 1"
cat > expected <<'OUT'
t2.tga: OK
faulty.tga: 4 bytes after the pixels at byte 30 that no footer accounts for
faulty.tga: FAILED (1 finding)
OUT
diff expected check.out || fail "--check's findings"
"$B" --check short.tga broken.tga < /dev/null > check.out 2>&1
[ $? = 1 ] || fail "a short file did not exit 1"
grep -qx 'short.tga: truncated: the pixel data ends at byte 23 with 1 of 16 pixels' check.out ||
    fail "truncation: $(cat check.out)"
grep -qx 'broken.tga: error: bad image header' check.out || fail "a refused file: $(cat check.out)"
cat faulty.tga | "$B" --check - > check.out 2>&1
[ $? = 1 ] && grep -q '^-: 4 bytes after the pixels' check.out || fail "--check of standard input: $(cat check.out)"
for f in sample.png t10-2.0.tga; do
    cat "$f" | "$B" --check - > check.out 2>&1 || fail "--check of $f through a pipe: $(cat check.out)"
    [ "$(cat check.out)" = "-: OK" ] || fail "--check of $f through a pipe: $(cat check.out)"
done
head -c 300 sample.png | "$B" --check - > check.out 2>&1
[ $? = 1 ] && grep -qx -- '-: error: PNG data ends early' check.out || fail "a cut PNG through a pipe: $(cat check.out)"
for args in "--check" "--check --json t2.tga" "--check --rle t2.tga"; do
    # shellcheck disable=SC2086
    "$B" $args > /dev/null 2>&1
    [ $? = 2 ] || fail "'$args' did not exit 2"
done

# --- --info --json: one object a line, the fields of each format
"$B" --info --json "${sound[@]}" broken.tga missing.tga > info.jsonl
[ $? = 1 ] || fail "--info --json with broken files did not exit 1"
python3 - <<'PY' || fail "--info --json: $(cat info.jsonl)"
import json
lines = [json.loads(line) for line in open('info.jsonl')]
by = {o['file']: o for o in lines}
assert len(lines) == 16, len(lines)
types = {'t1': 1, 't2': 2, 't3': 3, 't9': 9, 't10': 10, 't11': 11}
tga_fields = {'format', 'width', 'height', 'image_type', 'image_type_name', 'run_length', 'depth',
              'alpha_bits', 'origin', 'colour_map', 'id', 'data_complete'}
for name, t in types.items():
    for f in (name + '.tga', name + '-2.0.tga'):
        o = by[f]
        assert tga_fields <= set(o), (f, set(o))
        assert o['format'] == 'tga' and o['image_type'] == t and (o['width'], o['height']) == (2, 2), o
        assert o['run_length'] == (t >= 9) and o['data_complete'] is True, o
        assert (o['colour_map'] is not None) == (t in (1, 9)), o
        if f.endswith('-2.0.tga'):
            assert o['tga2']['software'] == 'pixquill tests', o
            assert o['tga2']['software_version'] == '2.10a', o
            assert o['tga2']['attributes_type'] == 3 and o['tga2']['attributes'] == 'alpha', o
        else:
            assert 'tga2' not in o, o
assert by['t2.tga']['alpha_bits'] == 8 and by['t3.tga']['origin'] == 'top-left'
assert by['t1.tga']['colour_map'] == {'type': 1, 'first_index': 0, 'length': 2, 'entry_bits': 24}
png = by['sample.png']
assert png['format'] == 'png' and png['colour_type'] == 6 and png['bit_depth'] == 8 and png['data_complete'], png
pam = by['sample.pam']
assert pam['format'] == 'pam' and pam['depth'] == 4 and pam['tupltype'] == 'RGB_ALPHA', pam
assert (png['width'], png['height']) == (pam['width'], pam['height'])
assert by['broken.tga']['error'] == 'bad image header', by['broken.tga']
assert by['missing.tga']['error'].startswith('cannot open file'), by['missing.tga']
PY
# the prose line: as before, the TGA 2.0 fields after it
"$B" --info t10-2.0.tga > info.out || fail "--info of a TGA 2.0 file"
expected='t10-2.0.tga: TGA 2 x 2, image type 10 (true-colour, run-length), 24 bits, 0 alpha bits, origin bottom-left, no colour map, ID "", data complete, TGA 2.0 footer, software "pixquill tests", software version 2.10a, attributes type 3 (alpha)'
[ "$(cat info.out)" = "$expected" ] || fail "prose --info: $(cat info.out)"

# --- bounded memory: headers that declare gigabytes, /dev/zero, 300 MB
python3 - <<'PY'
import struct
for t in (1, 2, 3, 9, 10, 11):
    mapped = t in (1, 9)
    head = struct.pack('<BBBHHBHHHHBB', 0, 1 if mapped else 0, t, 0, 2 if mapped else 0, 24 if mapped else 0,
                       0, 0, 32768, 32768, 8 if mapped or t in (3, 11) else 32, 0 if mapped or t in (3, 11) else 8)
    open('huge%d.tga' % t, 'wb').write(head + (bytes(6) if mapped else b''))
with open('big.tga', 'wb') as f:
    f.write(struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, 10000, 7500, 32, 8))
PY
truncate -s 300000018 big.tga   # 10000 x 7500 x 4 bytes of pixels, sparse
for f in huge1.tga huge2.tga huge3.tga huge9.tga huge10.tga huge11.tga /dev/zero big.tga; do
    for mode in --info "--info --json" --check; do
        # shellcheck disable=SC2086
        read -r status rss < <(run_rss "$B" $mode --memory-limit 256M "$f")
        [ "$rss" -lt 65536 ] || fail "$mode $f peaked at $rss KiB"
        case "$f:$mode" in
        /dev/zero:*) [ "$status" = 1 ] || fail "$mode /dev/zero: status $status" ;;
        big.tga:--check) [ "$status" = 0 ] || fail "--check big.tga: $(cat rss.out)" ;;
        big.tga:*) [ "$status" = 0 ] && grep -q 'complete' rss.out || fail "$mode big.tga: $(cat rss.out)" ;;
        # refused at once, as the reader refuses them
        *) [ "$status" = 1 ] && grep -q 'declares 32768 x 32768 but holds at most 0 of its pixels' rss.out ||
               fail "$mode $f: $(cat rss.out)" ;;
        esac
    done
done
grep -q 'image has size 0' <("$B" --info /dev/zero) || fail "--info /dev/zero"
echo PASS
