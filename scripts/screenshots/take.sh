#!/usr/bin/env bash
# Builds one test program (Release) and runs the given tests on a private X server with
# QUORVEL_SCREENSHOT_DIR set, so that the tests that check the screens also save them.
#   scripts/screenshots/take.sh NAME TARGET PROGRAM FILTER [OUTPUT-FOLDER]
# NAME is the default folder under build/screenshots, TARGET the CMake target and
# PROGRAM its path in the build tree, FILTER a GoogleTest filter. QUORVEL_BUILD_DIR names
# a configured build tree to use instead (the sanitizer build, say).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
name=$1 target=$2 program=$3 filter=$4
out=$(realpath -m "${5:-$root/build/screenshots/$name}")
if [[ -n "${QUORVEL_BUILD_DIR:-}" ]]; then
  build=$QUORVEL_BUILD_DIR
else
  bash "$root/scripts/setup.sh"
  build="$root/build/screenshots-build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target "$target"
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" "$build/$program" --gtest_filter="$filter"
ls -1 "$out"/*.png
