#!/usr/bin/env bash
# Screenshots of the account page taken on a private Xvfb by the tests that drive it:
# every view in Spanish (loading, load failed, sign-in refused, sign-up checks,
# confirmation, reset dialog, recovery code and new password, profile with photo,
# legacy upgrade, change-password dialog, sign-out time-out, settings, unavailable),
# the sign-in view in Portuguese and English, and the account menu. The PNG files land
# in the folder given (default build/screenshots/account); look at them.
#   scripts/screenshots/account.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/account}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j 3 --target app_ui_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/ui/app_ui_tests" --gtest_filter='QuorvelAccountCopyTest.*:AccountPageTest.*:AccountActionTest.*'
ls -1 "$out"/*.png
