#!/usr/bin/env bash
# Screenshots of the print layout dialog (two-page document, card layout chosen) in
# Spanish, English and Portuguese, taken on a private Xvfb by the dialog's own test.
# The PNG files land in the folder given (default build/screenshots/print-layout);
# look at them.
#   scripts/screenshots/print_layout.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/print-layout}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_ui_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/ui/app_ui_tests" --gtest_filter='PdfPrintLayoutDialog.*'
ls -1 "$out"/*.png
