#!/bin/sh
# The accessor cache of 200,000 live Hashes, headless.
#
#   bench/hash_accessors.sh     builds build/tarnwick first (or $BUILD_DIR)
exec sh "$(dirname "$0")/headless_game.sh" hash_accessors "hash_accessors bench"
