#!/bin/sh
# Installs the built tree into a temporary prefix and builds the Debian
# package, then checks that exactly the run-time files land, that the programs
# run, that the desktop entry is valid and opens TGA files with the editor,
# that both manual pages render without warnings and carry the version, and
# that the package holds the same files with the right control fields.
#
# Environment: PIXQUILL_BUILD_DIR (a configured and built tree),
# PIXQUILL_VERSION, PIXQUILL_GUI (1 when the editor is built), CMAKE and
# CPACK (the tools that configured the tree).
set -eu

build=${PIXQUILL_BUILD_DIR:?PIXQUILL_BUILD_DIR must name the build folder}
version=${PIXQUILL_VERSION:?PIXQUILL_VERSION must give the project version}
gui=${PIXQUILL_GUI:-1}
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
export LC_ALL=C.UTF-8

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Compares two lists given as files; prints the difference on a mismatch.
same_list() { # what expected actual
    if ! cmp -s "$2" "$3"; then
        fail "$1 differ from the expected list (- expected, + actual):"
        diff -u "$2" "$3" | sed -n '3,$p' >&2 || true
    fi
}

# Everything the install tree holds, directories included, relative to the
# prefix; $1 is the path prefix that the package adds ("" or "usr/").
expected_tree() {
    p=$1
    {
        echo "${p}bin"
        echo "${p}bin/pixquill-batch"
        echo "${p}share"
        echo "${p}share/man"
        echo "${p}share/man/man1"
        echo "${p}share/man/man1/pixquill-batch.1.gz"
        echo "${p}share/thumbnailers"
        echo "${p}share/thumbnailers/pixquill.thumbnailer"
        if [ "$gui" = 1 ]; then
            echo "${p}bin/pixquill"
            echo "${p}share/applications"
            echo "${p}share/applications/pixquill.desktop"
            echo "${p}share/icons"
            echo "${p}share/icons/hicolor"
            echo "${p}share/icons/hicolor/48x48"
            echo "${p}share/icons/hicolor/48x48/apps"
            echo "${p}share/icons/hicolor/48x48/apps/pixquill.png"
            echo "${p}share/icons/hicolor/scalable"
            echo "${p}share/icons/hicolor/scalable/apps"
            echo "${p}share/icons/hicolor/scalable/apps/pixquill.svg"
            echo "${p}share/man/man1/pixquill.1.gz"
        fi
    } | sort
}

# --- cmake --install ---------------------------------------------------------
root=$tmp/root
if ! "$cmake" --install "$build" --prefix "$root" >"$tmp/install.log" 2>&1; then
    cat "$tmp/install.log" >&2
    fail "cmake --install failed"
    exit 1
fi
expected_tree "" >"$tmp/expected"
(cd "$root" && find . -mindepth 1 | sed 's|^\./||' | sort) >"$tmp/actual"
same_list "installed files" "$tmp/expected" "$tmp/actual"

for f in bin/pixquill-batch $([ "$gui" = 1 ] && echo bin/pixquill); do
    [ -f "$root/$f" ] && [ -x "$root/$f" ] || fail "$f is not an executable file"
done
find "$root/share" -type f -perm /111 | sed "s|^$root/|not meant to be executable: |" >"$tmp/exec"
[ -s "$tmp/exec" ] && fail "$(cat "$tmp/exec")"

# --- the programs run ------------------------------------------------------------
batch=$root/bin/pixquill-batch
if out=$("$batch" --version 2>"$tmp/err"); then
    [ "$out" = "pixquill-batch $version" ] || fail "pixquill-batch --version printed '$out'"
    [ -s "$tmp/err" ] && fail "pixquill-batch --version wrote on standard error: $(cat "$tmp/err")"
else
    fail "pixquill-batch --version exited with status $?"
fi
"$batch" --help >"$tmp/help" 2>"$tmp/err" || fail "pixquill-batch --help exited with status $?"
grep -q 'pixquill-batch INPUT' "$tmp/help" || fail "pixquill-batch --help gives no synopsis"

if [ "$gui" = 1 ]; then
    # Three arguments: the editor ends at once with status 1, without a
    # display and without a word.
    status=0
    env -u DISPLAY "$root/bin/pixquill" a b c >"$tmp/out" 2>&1 || status=$?
    [ "$status" = 1 ] || fail "pixquill a b c exited with status $status, not 1"
    [ -s "$tmp/out" ] && fail "pixquill a b c printed: $(cat "$tmp/out")"
    # --help and --version print and exit 0, without a display
    for option in --help --version; do
        env -u DISPLAY "$root/bin/pixquill" "$option" >"$tmp/out" 2>"$tmp/err" ||
            fail "pixquill $option exited with status $?"
        [ -s "$tmp/err" ] && fail "pixquill $option wrote on standard error: $(cat "$tmp/err")"
    done
    [ "$(cat "$tmp/out")" = "pixquill $version" ] || fail "pixquill --version printed '$(cat "$tmp/out")'"
fi

# --- desktop entry and icon ----------------------------------------------------
if [ "$gui" = 1 ]; then
    entry=$root/share/applications/pixquill.desktop
    desktop-file-validate "$entry" >"$tmp/validate" 2>&1 || true
    [ -s "$tmp/validate" ] && fail "desktop-file-validate: $(cat "$tmp/validate")"
    key() { sed -n "s/^$1=//p" "$entry"; }
    [ "$(key Exec)" = "pixquill %f" ] || fail "Exec is '$(key Exec)', not 'pixquill %f'"
    [ "$(key TryExec)" = pixquill ] || fail "TryExec is '$(key TryExec)'"
    # every format the editor opens: TGA under both its names, PNG, netpbm
    mime="image/x-tga;image/x-targa;image/x-portable-arbitrarymap;image/x-portable-anymap;image/x-portable-pixmap;image/x-portable-graymap;image/x-portable-bitmap;image/png;"
    [ "$(key MimeType)" = "$mime" ] || fail "MimeType is '$(key MimeType)'"
    [ "$(key Icon)" = pixquill ] || fail "Icon is '$(key Icon)'"
    [ "$(key Type)" = Application ] || fail "Type is '$(key Type)'"
    [ "$(key Terminal)" = false ] || fail "Terminal is '$(key Terminal)'"
    # the editor's main window has this class, which ties it to the entry
    [ "$(key StartupWMClass)" = pixquill ] || fail "StartupWMClass is '$(key StartupWMClass)'"
    # the MIME database comes with shared-mime-info, which scripts/deps.sh
    # installs: without it the desktop could not tie TGA files to the entry
    [ -f /usr/share/mime/types ] || fail "no MIME database (/usr/share/mime/types): install shared-mime-info"
    grep -qx 'image/x-tga' /usr/share/mime/types || fail "image/x-tga is no known MIME type"

    png=$root/share/icons/hicolor/48x48/apps/pixquill.png
    # PNG signature, then the IHDR chunk: width and height, 4 bytes each.
    sig=$(od -An -tx1 -N8 "$png" | tr -d ' \n')
    [ "$sig" = 89504e470d0a1a0a ] || fail "pixquill.png is no PNG file"
    size=$(od -An -tu1 -j16 -N8 "$png" | tr -s ' ' | sed 's/^ //; s/ $//')
    [ "$size" = "0 0 0 48 0 0 0 48" ] || fail "pixquill.png is not 48 by 48 pixels ($size)"
    svg=$root/share/icons/hicolor/scalable/apps/pixquill.svg
    /usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E
root = E.parse(sys.argv[1]).getroot()
sys.exit(root.tag != "{http://www.w3.org/2000/svg}svg")' "$svg" || fail "pixquill.svg is no SVG document"
fi

# --- thumbnailer entry -----------------------------------------------------------
# what a file manager's thumbnailer factory reads (tests/install/thumbnailer.py
# runs it as one does, in its sandbox)
thumbnailer=$root/share/thumbnailers/pixquill.thumbnailer
tkey() { sed -n "s/^$1=//p" "$thumbnailer"; }
[ "$(head -n 1 "$thumbnailer")" = "[Thumbnailer Entry]" ] || fail "the thumbnailer entry does not begin with [Thumbnailer Entry]"
[ "$(tkey TryExec)" = pixquill-batch ] || fail "the thumbnailer's TryExec is '$(tkey TryExec)'"
[ "$(tkey Exec)" = "pixquill-batch --thumbnail %s %i %o" ] || fail "the thumbnailer's Exec is '$(tkey Exec)'"
tmime="image/x-tga;image/x-targa;image/x-portable-arbitrarymap;image/x-portable-anymap;image/x-portable-pixmap;image/x-portable-graymap;image/x-portable-bitmap;"
[ "$(tkey MimeType)" = "$tmime" ] || fail "the thumbnailer's MimeType is '$(tkey MimeType)'"

# --- manual pages ----------------------------------------------------------------
pages=pixquill-batch
[ "$gui" = 1 ] && pages="pixquill $pages"
for page in $pages; do
    file=$root/share/man/man1/$page.1.gz
    MANWIDTH=80 man --warnings -l "$file" >"$tmp/$page.txt" 2>"$tmp/err" || fail "man -l $page.1.gz failed"
    [ -s "$tmp/err" ] && fail "man -l $page.1.gz warned: $(cat "$tmp/err")"
    grep -q "pixquill $version" "$tmp/$page.txt" || fail "$page(1) does not name version $version"
    grep -q "^NAME" "$tmp/$page.txt" || fail "$page(1) has no NAME section"
    grep -q "^EXIT STATUS" "$tmp/$page.txt" || fail "$page(1) has no EXIT STATUS section"
done
# Every option that pixquill-batch --help lists has an entry of its own in its
# page: a tagged paragraph that begins with the option.
if [ -s "$tmp/help" ]; then
    tr -s ' \t,=' '\n\n\n\n' <"$tmp/help" | grep -oE '^--[a-z0-9-]+' | sort -u >"$tmp/options" || true
    [ -s "$tmp/options" ] || fail "pixquill-batch --help lists no option"
    while read -r option; do
        grep -qE -- "^ {7}(-[a-z], )?$option( |\$)" "$tmp/pixquill-batch.txt" ||
            fail "pixquill-batch(1) does not describe $option"
    done <"$tmp/options"
fi

# --- Debian package ----------------------------------------------------------------
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1; then
    cat "$tmp/cpack.log" >&2
    fail "cpack -G DEB failed"
    exit 1
fi
set -- "$tmp"/pkg/*.deb
[ $# = 1 ] && [ -f "$1" ] || { fail "cpack made no single .deb: $*"; exit 1; }
deb=$1
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "pixquill_${version}_$arch.deb" ] || fail "package file is $(basename "$deb")"

{ echo usr; expected_tree usr/; } | sort >"$tmp/expected"
# dpkg -c lists "./usr/bin/" etc.; keep the paths, without "./" and the slash
# that marks a directory.
dpkg -c "$deb" | awk '{print $6}' | sed 's|^\./||; s|/$||' | sed '/^$/d' | sort >"$tmp/actual"
same_list "files of the package" "$tmp/expected" "$tmp/actual"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pixquill ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Section)" = graphics ] || fail "Section is '$(field Section)'"
[ -n "$(field Maintainer)" ] || fail "the package names no maintainer"
field Description | head -n 1 | grep -q 'TGA' || fail "Description: '$(field Description | head -n 1)'"
if [ "$gui" = 1 ]; then
    field Depends | grep -qE '(^|, )libfltk1\.3( |,|$)' || fail "Depends does not name libfltk1.3: '$(field Depends)'"
    # the window icon is decoded by FLTK's image library
    field Depends | grep -qE '(^|, )libfltk-images1\.3( |,|$)' ||
        fail "Depends does not name libfltk-images1.3: '$(field Depends)'"
fi

# The installed programs are stripped, and so are the packaged ones.
for f in bin/pixquill-batch $([ "$gui" = 1 ] && echo bin/pixquill); do
    readelf -S "$root/$f" | grep -q '\.debug_info' && fail "$f as installed is not stripped"
done
# The packaged programs are stripped and the same as those installed.
dpkg-deb -x "$deb" "$tmp/unpacked"
for f in bin/pixquill-batch $([ "$gui" = 1 ] && echo bin/pixquill); do
    readelf -S "$tmp/unpacked/usr/$f" | grep -q '\.debug_info' && fail "usr/$f in the package is not stripped"
done
out=$("$tmp/unpacked/usr/bin/pixquill-batch" --version 2>/dev/null) || true
[ "$out" = "pixquill-batch $version" ] || fail "the packaged pixquill-batch --version printed '$out'"
for page in $pages; do
    cmp -s "$tmp/unpacked/usr/share/man/man1/$page.1.gz" "$root/share/man/man1/$page.1.gz" ||
        fail "the packaged $page.1.gz differs from the installed one"
done

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install tree and package: all checks passed"
