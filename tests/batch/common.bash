# Shared by the scripts beside it: a scratch folder, fail, and fixtures.
set -u
B=${PIXQUILL_BATCH:?}
SRC=${PIXQUILL_SOURCE_DIR:?}
SAMPLE="$SRC/samples/chelsea.tga"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/pixquill-batch-test.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
skip() {
    echo "SKIP: $*"
    exit 77
}
# run_rss CMD...: runs CMD (output to rss.out, rss.err) and prints
# "STATUS PEAK_RSS_KIB".
run_rss() {
    python3 - "$@" <<'PY'
import resource, subprocess, sys
r = subprocess.run(sys.argv[1:], stdout=open('rss.out', 'w'), stderr=open('rss.err', 'w'))
print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
PY
}
