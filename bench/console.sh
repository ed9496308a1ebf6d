#!/bin/sh
# The developer console's per-tick cost, closed and open, headless.
#
#   bench/console.sh        builds build/tarnwick first (or $BUILD_DIR)
exec sh "$(dirname "$0")/headless_game.sh" console "console bench"
