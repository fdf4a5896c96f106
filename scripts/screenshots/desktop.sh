#!/usr/bin/env bash
# Screenshots of the desktop program's home screen and of its start-up error screen (a
# library index of a newer version), taken on a private Xvfb and checked by the same
# test that takes them. The PNG files land in the folder given (default
# build/screenshots/desktop); look at them.
#   scripts/screenshots/desktop.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/desktop}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_main_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/main/app_main_tests" --gtest_filter='*OnScreen*'
ls -1 "$out"/*.png
