#!/bin/bash
# The manual pages' examples run as pasted from what `man` shows at 80
# columns: every page's EXAMPLES section is rendered (MANWIDTH=80), each
# indented block in it is taken as the lines a reader would paste (a line
# ending in a backslash, or inside an open quote, goes on on the next), and
# each command runs in a scratch folder that holds the files the examples
# name (photo.tga, photo.png, in.tga, textures/, and in/ with folders whose
# files share names), with pixquill-batch on the PATH. Each must exit 0; no
# line of the section may be wider than 80 columns; the many-files recipe
# must keep the folder structure: every in/PATH.tga gives out/PATH.png, the
# same bytes as a run of its own.
#
# Environment: PIXQUILL_BATCH (the built program), PIXQUILL_SOURCE_DIR,
# PIXQUILL_MAN_DIR (the folder of the configured pages, build/data).
set -eu
batch=${PIXQUILL_BATCH:?}
src=${PIXQUILL_SOURCE_DIR:?}
man_dir=${PIXQUILL_MAN_DIR:?}
command -v man >/dev/null || { echo "SKIP: man is not installed (scripts/deps.sh installs man-db)"; exit 77; }
export LC_ALL=C.UTF-8
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

mkdir -p "$tmp/bin"
ln -s "$batch" "$tmp/bin/pixquill-batch"
export PATH="$tmp/bin:$PATH"

# the files the examples name
work=$tmp/work
mkdir -p "$work/textures" "$work/in/x/y"
(
    cd "$work"
    pixquill-batch "$src/samples/chelsea.tga" --scale-down 4 photo.tga
    pixquill-batch photo.tga photo.png
    cp photo.tga in.tga
    pixquill-batch photo.tga --to-bw textures/a.tga
    pixquill-batch photo.tga --smooth --rle textures/b.tga
    # the same names in different folders, and a name with a blank
    pixquill-batch photo.tga --scale-down 2 in/a.tga
    pixquill-batch photo.tga --scale-down 3 in/x/a.tga
    pixquill-batch photo.tga --smooth "in/x/y/a b.tga"
    pixquill-batch photo.tga in/x/not-a-target.png
) || { echo "FAIL: the example files could not be made" >&2; exit 1; }

# commands FILE: the commands of the rendered EXAMPLES section in FILE, one
# per line of the output, the lines of one command joined by newlines
# written as \n (a NUL-free form that read can take)
commands() {
    python3 - "$1" <<'EOF'
import shlex, sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
try:
    start = lines.index("EXAMPLES") + 1
except ValueError:
    sys.exit(0)
section = []
for line in lines[start:]:
    if line and not line[0].isspace():
        break
    section.append(line)
prose = min((len(l) - len(l.lstrip()) for l in section if l.strip()), default=0)
pending = []
def complete(text):
    # a command is complete when its quotes are closed and it ends in no backslash
    if text.endswith("\\"):
        return False
    try:
        shlex.split(text, comments=False)
        return True
    except ValueError:
        return False
for line in section + [""]:
    indent = len(line) - len(line.lstrip())
    if line.strip() and indent > prose:
        pending.append(line.strip() if not pending else line)
        text = "\n".join(pending)
        if complete(text):
            print(text.replace("\\", "\\\\").replace("\n", "\\n"))
            pending = []
    elif pending:
        print("UNFINISHED " + "\n".join(pending).replace("\n", " / "))
        pending = []
EOF
}

count=0
for page in "$man_dir"/*.1; do
    name=$(basename "$page" .1)
    MANWIDTH=80 man -l "$page" >"$tmp/$name.txt" 2>"$tmp/err" || fail "man -l $name.1 failed: $(cat "$tmp/err")"
    # no line of the examples is wider than the page
    sed -n '/^EXAMPLES$/,/^[^ ]/p' "$tmp/$name.txt" | awk -v page="$name" \
        'length($0) > 80 { print "FAIL: " page "(1): a line of EXAMPLES is wider than 80 columns: " $0; bad = 1 }
         END { exit bad }' >&2 || failures=$((failures + 1))
    commands "$tmp/$name.txt" >"$tmp/$name.commands"
    while IFS= read -r line; do
        case $line in
        UNFINISHED*)
            fail "$name(1): a command that does not end: ${line#UNFINISHED }"
            continue ;;
        esac
        command=$(printf '%b' "$line")
        count=$((count + 1))
        rm -rf "$work/out"
        if ! (cd "$work" && sh -c "$command" >"$tmp/out" 2>"$tmp/err" </dev/null); then
            fail "$name(1): the example failed: $command"
            sed 's/^/    /' "$tmp/err" >&2
            continue
        fi
        # every file the command names, input or output, is there and not empty
        for word in $(printf '%s\n' "$command" | grep -oE '[A-Za-z0-9_./-]+\.(tga|png|pam)\b' | grep -v '[*]'); do
            case $word in *'$'* | */ | in/* | out/*) continue ;; esac
            [ -s "$work/$word" ] || fail "$name(1): $command: left no $word"
        done
        # a recipe that writes below out/: every in/PATH.tga gives out/PATH.png
        case $command in
        *out/*)
            (cd "$work/in" && find . -name '*.tga' | sed 's|^\./||') | while IFS= read -r f; do
                want=$tmp/want.png
                pixquill-batch "$work/in/$f" --to-bw "$want"
                got=$work/out/${f%.tga}.png
                [ -f "$got" ] || { echo "FAIL: $name(1): $command: no out/${f%.tga}.png from in/$f" >&2; exit 1; }
                cmp -s "$want" "$got" || { echo "FAIL: $name(1): out/${f%.tga}.png is not in/$f converted" >&2; exit 1; }
            done || failures=$((failures + 1))
            extra=$(cd "$work/out" && find . -type f | wc -l)
            [ "$extra" = 3 ] || fail "$name(1): $command wrote $extra files below out/, not 3"
            ;;
        esac
    done <"$tmp/$name.commands"
done
[ "$count" -ge 9 ] || fail "only $count examples found in the manual pages"
[ "$failures" = 0 ] || exit 1
echo "$count examples of the manual pages ran as pasted"
