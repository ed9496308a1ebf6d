#!/bin/sh
# Runs a bench game headless in a temporary copy (the engine writes its logs
# into the game folder) and prints the lines it reports.
#
#   bench/headless_game.sh GAME PATTERN   builds build/tarnwick first (or $BUILD_DIR)
#
# GAME is a folder under bench/; PATTERN picks the report lines from the log.
set -eu
GAME=$1
PATTERN=$2
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
cmake --build "$BUILD_DIR" --target tarnwick >&2
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cp -r "$ROOT/bench/$GAME" "$TMP/game"
cd "$TMP"
SDL_VIDEODRIVER=dummy SDL_RENDER_DRIVER=software ALSOFT_DRIVERS=null DISPLAY= HOME="$TMP" XDG_DATA_HOME="$TMP" \
  "$BUILD_DIR/tarnwick" "$TMP/game" | grep "$PATTERN"
