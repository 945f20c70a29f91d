#!/bin/sh
# `cmake --install` works after `scripts/run.sh`, in a fresh copy of the
# sources (the build folders left out): run.sh builds what the install
# needs, and the install puts both programs, both manual pages and the
# desktop entry in place. Environment: PIXQUILL_SOURCE_DIR, PIXQUILL_GUI
# (1 when the editor is built), CMAKE.
# ctest: label deep
# ctest: cost 120
set -eu
src=${PIXQUILL_SOURCE_DIR:?}
gui=${PIXQUILL_GUI:-1}
cmake=${CMAKE:-cmake}
[ "$gui" = 1 ] || { echo "SKIP: the editor is not built here (PIXQUILL_GUI is off): run.sh builds it"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir "$tmp/src"
tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tmp/src" -xf -
if ! (cd "$tmp/src" && scripts/run.sh --no-start) >"$tmp/run.log" 2>&1; then
    tail -n 30 "$tmp/run.log" >&2
    echo "FAIL: scripts/run.sh --no-start failed" >&2
    exit 1
fi
if ! "$cmake" --install "$tmp/src/build" --prefix "$tmp/prefix" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    echo "FAIL: cmake --install after scripts/run.sh failed" >&2
    exit 1
fi
failures=0
for f in bin/pixquill bin/pixquill-batch share/man/man1/pixquill.1.gz share/man/man1/pixquill-batch.1.gz \
         share/applications/pixquill.desktop share/icons/hicolor/scalable/apps/pixquill.svg \
         share/icons/hicolor/48x48/apps/pixquill.png; do
    [ -s "$tmp/prefix/$f" ] || { echo "FAIL: the install left no $f" >&2; failures=$((failures + 1)); }
done
"$tmp/prefix/bin/pixquill-batch" --version >/dev/null || { echo "FAIL: the installed pixquill-batch does not run" >&2; failures=$((failures + 1)); }
[ "$failures" = 0 ] || exit 1
echo "cmake --install after scripts/run.sh: every file in place"
