#!/usr/bin/env bash
# Screenshots of the tools screen at card widths 999 (three columns) and 1000 (four),
# the Excel and page-image previews of the reader conversions (also as the on-screen
# conversion session shows them), the information dialog,
# and of the two merge dialogs (documents chosen; chosen pages with a typing mistake
# shown), taken on a private Xvfb by the tests that check them. The PNG files land in
# the folder given (default build/screenshots/tools); look at them.
#   scripts/screenshots/tools.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/tools}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_ui_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/ui/app_ui_tests" --gtest_filter='ToolsHubTest.*:MergeDialog.*:PageMergeDialogTest.*:ReaderConversionsTest.Excel*:ReaderConversionsTest.PageImages*:GlobalPdfActionsTest.InformationDialogShowsTheVersion*:ConversionsOnScreen.*'
ls -1 "$out"/*.png
