#!/bin/bash
# pixquill-batch refuses a file whose image needs more than the machine's
# available memory, at once and with a small peak, naming the machine's
# available memory as the limit. Runs only where MemAvailable is below the
# 4 GiB such an image needs; elsewhere it says that it was skipped.
. "$(dirname "$0")/common.bash"

available=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo)
[ "$available" -lt 4000000 ] ||
    skip "this machine has room for a 32768 x 32768 image ($((available / 1024)) MiB available): it is not refused by its size"
# a grey run-length file holding every pixel of 32768 x 32768 (two bytes a
# packet of 128): refused by the budget, not by the data limit
python3 - "$WORK" <<'PY'
import struct, sys
head = struct.pack('<BBBHHBHHHHBB', 0, 0, 11, 0, 0, 0, 0, 0, 32768, 32768, 8, 0)
with open(f"{sys.argv[1]}/full11.tga", "wb") as f:
    f.write(head + b'\xff\x01' * (32768 * 32768 // 128))
PY
read -r status rss <<< "$(run_rss "$B" "$WORK/full11.tga" "$WORK/out.tga")"
[ "$status" -eq 1 ] || fail "the file was not refused (status $status)"
grep -q "out of memory: needs 4.0 GiB, only .* available (the machine's available memory)" rss.err ||
    fail "the refusal says: $(cat rss.err)"
[ "$rss" -lt 300000 ] || fail "it took $rss KiB before it was refused"
[ -e "$WORK/out.tga" ] && fail "out.tga written"
echo PASS
