#!/usr/bin/env bash
# Screenshots of the PDF viewer under a virtual X server: a 2,400-page manual at
# 200 % with the zoom control, its last page, the fit scale, back in, a search
# with its matches painted and a text selection.
#   scripts/screenshots/viewer.sh [OUTDIR]    (default: build/screenshots/viewer)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bash "$root/scripts/setup.sh"
build=${QUORVEL_BUILD:-$root/build/asan}
if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" -DQUORVEL_SANITIZE=ON >/dev/null
fi
cmake --build "$build" -j 3 --target app_viewer_gui_tests
out=${1:-$root/build/screenshots/viewer}
mkdir -p "$out"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/support/lsan-qtpdf.supp
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/viewer_gui/app_viewer_gui_tests" --gtest_filter='ManualInTheViewer.OpensZoomsAndScrollsAWholeManual'
ls -1 "$out"/viewer-*.png
