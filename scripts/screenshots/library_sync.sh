#!/usr/bin/env bash
# Screenshots of the library's sync banner in Spanish, English and Portuguese:
# preparing, running, changes waiting, an item too large, offline, an unreadable sync
# state, and what a run settled when another device changed the same document. Taken on a private Xvfb by the test that draws them. The PNG files land
# in the folder given (default build/screenshots/library_sync); look at them.
#   scripts/screenshots/library_sync.sh [OUTPUT-FOLDER]
# QUORVEL_BUILD_DIR names a build to use instead of a Release build of its own.
exec bash "$(dirname "$0")/take.sh" library_sync app_ui_tests tests/app/ui/app_ui_tests 'LibrarySyncStatusScreens*' "$@"
