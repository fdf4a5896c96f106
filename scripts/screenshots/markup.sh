#!/usr/bin/env bash
# Screenshots of the reader's markup screens: the edit chooser, the inline text
# editor over a line and as a new text box, the note placement on a turned page,
# the image and signature placements on an upright and a turned page, the
# signature dialog drawing and typing, and the question asked when a tab with a
# changed text edit closes. Taken on a private Xvfb by the tests that drive those
# screens. The PNG files land in the folder given (default
# build/screenshots/markup); look at them.
#   scripts/screenshots/markup.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/markup}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_ui_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/ui/app_ui_tests" --gtest_filter='ReaderMarkupTest.*'
ls -1 "$out"/*.png
