#!/usr/bin/env bash
# Screenshots of the reader inside the program's window: three documents in tabs, the
# middle one closed, a search with its highlights (first and second match), the split
# dialog, the current page rotated into a pending draft, the toolbar at 559, 560 and
# 900 pixels, and the question asked when the window closes with the draft. Taken on a
# private Xvfb and checked by the test that takes them. The PNG files land in the
# folder given (default build/screenshots/reader); look at them.
#   scripts/screenshots/reader.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/reader}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_main_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/main/app_main_tests" --gtest_filter='ReaderOnScreen*'
ls -1 "$out"/*.png
