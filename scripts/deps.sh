#!/bin/sh
# Installs the Debian packages that building and testing pixquill need, if
# any is missing. Uses sudo when not run as root.
set -eu
packages="build-essential cmake pkg-config libfltk1.3-dev libgtest-dev googletest libbenchmark-dev
  xvfb xauth xdotool x11-utils imagemagick python3 python3-pil netpbm clang libclang-rt-dev valgrind
  desktop-file-utils man-db libstb-dev hyperfine"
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
