#!/bin/bash
# In a cgroup limited to 300 MiB that has just written 280 MB of files (page
# cache, which the kernel drops when the cgroup needs memory), a job needing
# 30 MiB runs: the budget counts the cgroup's usage less its inactive file
# pages. Once in each cgroup hierarchy the machine has (the unified one and
# the older memory controller) where a child cgroup with a memory limit can
# be made under this process's own; exit 77 (skipped) with the reason where
# none can.
# Environment: PIXQUILL_BATCH (the binary).
set -u
: "${PIXQUILL_BATCH:?}"
WORK=$(mktemp -d "${TMPDIR:-/var/tmp}/pixquill-cgroup.XXXXXX") || exit 1
made=()
cleanup() {
    local d
    for d in "${made[@]}"; do rmdir "$d" 2>/dev/null; done
    rm -rf "$WORK"
}
trap cleanup EXIT
ran=0
failed=0
skipped=()

# a 30 MiB image: 2560 x 3072 RGBA
{
    printf 'P7\nWIDTH 2560\nHEIGHT 3072\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n'
    head -c $((2560 * 3072 * 4)) /dev/zero
} > "$WORK/in.pam"

# The job in the cgroup at $1 (named $2 in messages; its usage file $3, the
# key of its inactive file pages in memory.stat $4), after 280 MB of page
# cache.
job_in() {
    local dir=$1 name=$2
    (
        echo "$BASHPID" > "$dir/cgroup.procs" || exit 3
        dd if=/dev/zero of="$WORK/cache" bs=1M count=280 conv=fsync status=none || exit 3
        usage=$(cat "$dir/$3")
        inactive=$(awk -v k="$4" '$1 == k { print $2 }' "$dir/memory.stat")
        echo "$name: usage $((usage >> 20)) MiB, inactive file pages $((${inactive:-0} >> 20)) MiB"
        "$PIXQUILL_BATCH" "$WORK/in.pam" --scale-down 2 "$WORK/out.pam"
    )
    local status=$?
    rm -f "$WORK/cache"
    if [ "$status" -eq 3 ]; then
        skipped+=("$name: the job could not enter the cgroup or write its files")
        return
    fi
    ran=$((ran + 1))
    if [ "$status" -ne 0 ] || [ ! -s "$WORK/out.pam" ]; then
        echo "FAIL: $name: the 30 MiB job was refused (exit $status)"
        failed=1
    fi
    rm -f "$WORK/out.pam"
}

if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: making a cgroup needs root"
    exit 77
fi

# the unified hierarchy
v2_root=""
for r in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    [ -e "$r/cgroup.controllers" ] && v2_root=$r && break
done
if [ -z "$v2_root" ]; then
    skipped+=("unified hierarchy: not mounted")
else
    own=$(awk -F: '$1 == "0" { print $3 }' /proc/self/cgroup)
    parent="$v2_root$own"
    if ! grep -qw memory "$parent/cgroup.controllers" 2>/dev/null; then
        skipped+=("unified hierarchy: its memory controller is not available in $own")
    elif ! grep -qw memory "$parent/cgroup.subtree_control" 2>/dev/null &&
        ! echo +memory > "$parent/cgroup.subtree_control" 2>/dev/null; then
        skipped+=("unified hierarchy: the memory controller cannot be enabled below $own")
    else
        dir="$parent/pixquill-test-$$"
        if mkdir "$dir" 2>/dev/null && made+=("$dir") && echo $((300 << 20)) > "$dir/memory.max" 2>/dev/null; then
            job_in "$dir" "unified hierarchy" memory.current inactive_file
        else
            skipped+=("unified hierarchy: no child cgroup with a memory limit can be made in $own")
        fi
    fi
fi

# the older memory controller
own=$(awk -F: '$2 ~ /(^|,)memory(,|$)/ { print $3 }' /proc/self/cgroup)
if [ -z "$own" ] || [ ! -d /sys/fs/cgroup/memory ]; then
    skipped+=("memory controller (v1): not mounted")
else
    dir="/sys/fs/cgroup/memory$own/pixquill-test-$$"
    if mkdir "$dir" 2>/dev/null && made+=("$dir") && echo $((300 << 20)) > "$dir/memory.limit_in_bytes" 2>/dev/null; then
        job_in "$dir" "memory controller (v1)" memory.usage_in_bytes total_inactive_file
    else
        skipped+=("memory controller (v1): no child cgroup with a memory limit can be made in $own")
    fi
fi

for s in "${skipped[@]}"; do echo "SKIP: $s"; done
[ "$failed" -eq 0 ] || exit 1
if [ "$ran" -eq 0 ]; then exit 77; fi
echo PASS
