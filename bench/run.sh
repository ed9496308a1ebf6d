#!/bin/sh
# Draw-throughput benchmark: Tarnwick against LÖVE 11.4 on the same scenes.
#
#   bench/run.sh [bench.py options]      e.g. bench/run.sh --n 1000,5000 --seconds 5
#
# Installs what is missing (the engine's build packages, LÖVE, Xvfb, Mesa's
# software OpenGL for LÖVE) with apt-get (through sudo when not root), builds
# the engine in build/ (or $BUILD_DIR), then runs bench/bench.py under one
# Xvfb server with a 1920x1080x24 screen and prints the table.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD_DIR=${BUILD_DIR:-build}

./scripts/setup.sh >&2
PACKAGES="love xvfb xauth libgl1-mesa-dri"
missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
if [ -n "$missing" ]; then
  echo "Installing:$missing" >&2
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q >&2
  # shellcheck disable=SC2086
  $SUDO apt-get install -y -q --no-install-recommends $missing >&2
fi

# Build output goes to standard error: standard output is the table.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$BUILD_DIR" --target tarnwick >&2

exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  python3 bench/bench.py --tarnwick "$BUILD_DIR/tarnwick" "$@"
