#!/bin/sh
# Tarnwick against LÖVE 11.4 on the same scenes, and the engine's own save,
# load and file-write timings.
#
#   bench/run.sh [bench.py options]      e.g. bench/run.sh --rounds 5 --n 1000,5000
#
# Installs what is missing (the engine's packages, Xvfb among them, then
# LÖVE, Mesa's software OpenGL and linux-perf for bench/profile.py) with
# apt-get (through sudo when not root), builds the engine in build/ (or
# $BUILD_DIR), runs bench/bench.py under one Xvfb server with a
# 1920x1080x24 screen and prints its tables: first every scene on Mesa's
# llvmpipe rasteriser, then the tiny scenes on Mesa's no-op driver
# (--gl-noop: nothing rasterised, each engine's own cost per primitive);
# the options given apply to both passes (BENCH_PASSES="llvmpipe" or
# "noop" runs one). Then the save/load line (bench/save_state.sh) and the
# small-write benchmark (bench_file_write); BENCH_DRAW_ONLY=1 skips those.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
BUILD_DIR=${BUILD_DIR:-build}

./scripts/setup.sh love libgl1-mesa-dri linux-perf >&2

# Build output goes to standard error: standard output is the tables.
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >&2
fi
cmake --build "$BUILD_DIR" --target tarnwick >&2

for pass in ${BENCH_PASSES:-llvmpipe noop}; do
  case "$pass" in
    llvmpipe)
      echo "Draw benchmark on llvmpipe (bench/bench.py):"
      echo
      xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 bench/bench.py --tarnwick "$BUILD_DIR/tarnwick" "$@"
      ;;
    noop)
      echo
      echo "Draw benchmark on Mesa's no-op driver (bench/bench.py --gl-noop, the tiny scenes):"
      echo
      xvfb-run -a -s "-screen 0 1920x1080x24" \
        python3 bench/bench.py --tarnwick "$BUILD_DIR/tarnwick" --gl-noop \
          --scenes tiny_moving_sprites,tiny_static_sprites,tiny_labels "$@"
      ;;
    *)
      echo "unknown pass '$pass' in BENCH_PASSES (llvmpipe, noop)" >&2
      exit 2
      ;;
  esac
done

if [ "${BENCH_DRAW_ONLY:-0}" = "1" ]; then
  exit 0
fi
echo
echo "Saving and loading (bench/save_state.sh):"
echo
BUILD_DIR="$ROOT/$BUILD_DIR" sh bench/save_state.sh | sed 's/^/    /'
if cmake --build "$BUILD_DIR" --target bench_file_write >&2 && [ -x "$BUILD_DIR/bench_file_write" ]; then
  echo
  echo "Small file writes (bench_file_write, $(df -T "${TMPDIR:-/tmp}" | awk 'NR==2 {print $2}') in ${TMPDIR:-/tmp}):"
  echo
  "$BUILD_DIR/bench_file_write" --benchmark_filter='ReplaceSmallFile$|WriteBindingFromRuby|AppendSmall' 2>/dev/null |
    grep '^BM_' | sed 's/^/    /'
fi
