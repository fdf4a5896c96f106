#!/usr/bin/env bash
# Screenshots of scanning from the library with SANE's "test" device, in Spanish,
# Portuguese and English: the page count, the scan under way and the destination
# dialogs, then (Spanish) the folder picker, the scan opened in the reader and the
# scan listed in the folder chosen. Taken on a private Xvfb and checked by the test
# that takes them. The PNG files land in the folder given (default
# build/screenshots/scan); look at them.
#   scripts/screenshots/scan.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/scan}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_main_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/main/app_main_tests" --gtest_filter='LibraryOnScreen.Scan*'
ls -1 "$out"/*.png
