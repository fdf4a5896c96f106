#!/usr/bin/env bash
# Screenshots of scanning from the library with SANE's "test" device, in Spanish,
# Portuguese and English: the question after a page, the scan under way and the
# destination dialogs, then (Spanish) the question over the library, the folder picker,
# the scan opened in the reader and the scan listed in the folder chosen. Taken on a private Xvfb and checked by the test
# that takes them. The PNG files land in the folder given (default
# build/screenshots/scan); look at them.
#   scripts/screenshots/scan.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" scan app_main_tests tests/app/main/app_main_tests 'LibraryOnScreen.Scan*' "$@"
