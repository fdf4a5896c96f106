#!/usr/bin/env bash
# Screenshots of the library home in Spanish, Portuguese and English over a prepared
# library (nested folders, favourites, accented names, a 300-character name): the home
# at 820 and 819 pixels (labelled and compact header), wide, the search for "cafe", a
# nested folder, the document move dialog and the folder picker. Taken on a private
# Xvfb and checked by the test that takes them. The PNG files land in the folder given
# (default build/screenshots/library); look at them.
#   scripts/screenshots/library.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/library}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_main_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/main/app_main_tests" --gtest_filter='LibraryOnScreen*'
ls -1 "$out"/*.png
