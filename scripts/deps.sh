#!/bin/sh
# Installs the Debian packages that building, testing, installing, packaging,
# fuzzing and benchmarking pixquill need, if any is missing, so that every
# command the README names works on a minimal Debian (installed with
# --no-install-recommends). Uses sudo when not run as root.
#   fluid             FLTK's CMake files name it; configuring fails without it
#   file              CPack's DEB generator runs it on every installed file
#   llvm              llvm-profdata and llvm-cov for scripts/fuzz.sh coverage
#   shared-mime-info  update-mime-database and the MIME database that the
#                     install test checks the TGA type against
#   libpng-dev, libdeflate-dev, libisal-dev, zlib1g-dev  pixquill-batch's PNG
#                     files (ISA-L inflates the image data read, libdeflate
#                     compresses that written, zlib finds the joins of its
#                     pieces, libpng lays the files out and is the tests' oracle)
#   libvips-tools     the vips command, a PNG peer in bench/peers.sh
#   time              /usr/bin/time, the peak memory of a process in tests/memory
#   openbox           a window manager for the editor's end-to-end tests of
#                     its frame and title on a real desktop
#   parallel          GNU parallel, the README's many-files recipe (tested)
#   gcovr             the line and branch coverage of scripts/coverage.sh
#   strace            slows down the writes of pixquill-batch so that a test
#                     can interrupt one half-way, and counts its fsync calls
#   acl, attr         setfacl/getfacl and setfattr/getfattr: the tests give
#                     files ACLs and extended attributes that a save keeps
#   bubblewrap, python3-seccomp  the sandbox of a file manager's thumbnailer
#                     factory, and its seccomp filter, that the thumbnailer
#                     entry is tested in (tests/install/thumbnailer.py)
#   python3-numpy     the independent area average the thumbnails are
#                     checked against
set -eu
packages="build-essential cmake pkg-config libfltk1.3-dev fluid libgtest-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick python3 python3-pil netpbm clang libclang-rt-dev llvm valgrind
  desktop-file-utils shared-mime-info man-db file libstb-dev hyperfine strace libpng-dev
  libdeflate-dev libisal-dev zlib1g-dev libvips-tools
  acl attr
  bubblewrap python3-seccomp python3-numpy
  time
  openbox parallel
  gcovr"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
# shellcheck disable=SC2086
$sudo apt-get install -y -qq --no-install-recommends $missing
