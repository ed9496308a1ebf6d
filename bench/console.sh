#!/bin/sh
# The developer console's per-tick cost, closed and open, in a temporary
# copy of the bench game, headless.
#
#   bench/console.sh        builds build/tarnwick first (or $BUILD_DIR)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" --target tarnwick >&2
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cp -r "$ROOT/bench/console" "$TMP/game"
cd "$TMP"
SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software ALSOFT_DRIVERS=null DISPLAY= HOME="$TMP" XDG_DATA_HOME="$TMP" \
  "$BUILD_DIR/tarnwick" "$TMP/game" | grep "console bench"
