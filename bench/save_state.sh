#!/bin/sh
# Saving and loading a state of about 1 MB, headless.
#
#   bench/save_state.sh        builds build/tarnwick first (or $BUILD_DIR)
exec sh "$(dirname "$0")/headless_game.sh" save_state "save_state bench"
