#!/usr/bin/env bash
# Screenshots of the library's sync banner in Spanish, English and Portuguese:
# preparing, running, changes waiting, an item too large, offline and an unreadable
# sync state. Taken on a private Xvfb by the test that draws them. The PNG files land
# in the folder given (default build/screenshots/library_sync); look at them.
#   scripts/screenshots/library_sync.sh [OUTPUT-FOLDER]
# QUORVEL_BUILD_DIR names a build to use instead of a Release build of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/library_sync}")
if [[ -n "${QUORVEL_BUILD_DIR:-}" ]]; then
  build=$QUORVEL_BUILD_DIR
else
  bash "$root/scripts/setup.sh"
  build="$root/build/screenshots-build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target app_ui_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/ui/app_ui_tests" --gtest_filter='LibrarySyncStatusScreens*'
ls -1 "$out"/*.png
