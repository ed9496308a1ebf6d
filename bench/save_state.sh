#!/bin/sh
# Saving and loading a state of about 1 MB, in a temporary copy of the
# bench game (the engine writes its logs into the game folder), headless.
#
#   bench/save_state.sh        builds build/tarnwick first (or $BUILD_DIR)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" --target tarnwick >&2
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cp -r "$ROOT/bench/save_state" "$TMP/game"
cd "$TMP"
SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software ALSOFT_DRIVERS=null DISPLAY= HOME="$TMP" XDG_DATA_HOME="$TMP" \
  "$BUILD_DIR/tarnwick" "$TMP/game" | grep "save_state bench"
