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
here=$(dirname "$0")
root=$(cd "$here/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/account}")
bash "$here/take.sh" account app_ui_tests tests/app/ui/app_ui_tests \
  'QuorvelAccountCopyTest.*:AccountPageTest.*:AccountActionTest.*:ReaderPageTest.TheHeaderAccountMenu*' "$out"
started_backend=no
if ! bash "$root/scripts/backend.sh" status >/dev/null 2>&1; then
  bash "$root/scripts/backend.sh" start
  started_backend=yes
fi
trap '[[ $started_backend == yes ]] && bash "$root/scripts/backend.sh" stop' EXIT
QUORVEL_REQUIRE_BACKEND=1 bash "$here/take.sh" account app_account_screens_backend_tests \
  tests/app/account/app_account_screens_backend_tests '*' "$out"
