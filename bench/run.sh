#!/bin/sh
# Draw-throughput benchmark: Tarnwick against LÖVE 11.4 on the same scenes.
#
#   bench/run.sh [bench.py options]      e.g. bench/run.sh --n 1000,5000 --seconds 5
#
# Installs what is missing (the engine's packages, Xvfb among them, then
# LÖVE and Mesa's software OpenGL for it) with apt-get (through sudo when not
# root), builds the engine in build/ (or $BUILD_DIR), then runs bench/bench.py
# under one Xvfb server with a 1920x1080x24 screen and prints the table.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD_DIR=${BUILD_DIR:-build}

./scripts/setup.sh love libgl1-mesa-dri >&2

# Build output goes to standard error: standard output is the table.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$BUILD_DIR" --target tarnwick >&2

exec xvfb-run -a -s "-screen 0 1920x1080x24" \
  python3 bench/bench.py --tarnwick "$BUILD_DIR/tarnwick" "$@"
