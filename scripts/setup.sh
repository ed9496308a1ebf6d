#!/bin/sh
# Installs every Debian package the build, the tests and the sample game need,
# and the packages named as arguments (bench/run.sh adds its own).
# Idempotent: when everything is present it only asks dpkg and returns.
set -eu

# Besides the libraries: the tools the tests call (python3, mrbc from mruby,
# zip for the iOS wizard's .ipa, script from bsdutils) and the platform's
# test tools (xvfb, xdotool, curl); clang with its runtime builds the
# parsers' fuzz targets; openssl makes a test certificate; chromium renders
# the exported documentation page and the development server's pages for
# their tests; the sound tests encode their fixtures with oggenc
# (vorbis-tools) and lame; SDL's message box under Xvfb needs the X fonts
# of xfonts-base, and its test finds it with xwininfo (x11-utils).
PACKAGES="build-essential cmake ninja-build pkg-config git
libsdl2-dev libmruby-dev mruby libphysfs-dev libopenal-dev libstb-dev
libmpg123-dev liblodepng-dev libcjson-dev libexpat1-dev libcurl4 libcurl4-openssl-dev
fonts-dejavu-core googletest libgtest-dev libgmock-dev libbenchmark-dev
xvfb xauth xdotool curl python3 bsdutils clang libclang-rt-14-dev openssl zip chromium vorbis-tools lame xfonts-base x11-utils $*"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done

if [ -z "$missing" ]; then
  exit 0
fi

echo "Installing:$missing"
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
