#!/usr/bin/env bash
# Screenshots of the account page and the account menu, taken on a private Xvfb by
# the tests that drive them: every view in Spanish over a scripted service (loading,
# load failed, sign-in refused, sign-up checks, confirmation, reset dialog, recovery
# code and new password, profile with photo, legacy upgrade, change-password dialog,
# sign-out time-out, settings, settings with the Vault PIN entry, unavailable, a
# sign-in while it runs), the sign-in view in Portuguese and English, the menu and its
# badge, the reader's header with its account menu; then the whole road against the
# local backend (confirmation, profile, new photo, signed out, the home's badge with
# the photo and the open menu). The PNG files land in the folder given (default
# build/screenshots/account); look at them.
#   scripts/screenshots/account.sh [OUTPUT-FOLDER]
# QUORVEL_BUILD_DIR names a configured build to use instead of a Release build of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/account}")
if [[ -n "${QUORVEL_BUILD_DIR:-}" ]]; then
  build=$QUORVEL_BUILD_DIR
else
  bash "$root/scripts/setup.sh"
  build="$root/build/screenshots-build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" -j 3 --target app_ui_tests app_account_screens_backend_tests
mkdir -p "$out"
started_backend=no
if ! bash "$root/scripts/backend.sh" status >/dev/null 2>&1; then
  bash "$root/scripts/backend.sh" start
  started_backend=yes
fi
trap '[[ $started_backend == yes ]] && bash "$root/scripts/backend.sh" stop' EXIT
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/ui/app_ui_tests" --gtest_filter='QuorvelAccountCopyTest.*:AccountPageTest.*:AccountActionTest.*:ReaderPageTest.TheHeaderAccountMenu*'
QUORVEL_SCREENSHOT_DIR="$out" QUORVEL_REQUIRE_BACKEND=1 bash "$root/scripts/with-display.sh" \
  "$build/tests/app/account/app_account_screens_backend_tests"
ls -1 "$out"/*.png
