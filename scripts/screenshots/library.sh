#!/usr/bin/env bash
# Screenshots of the library home in Spanish, Portuguese and English over a prepared
# library (nested folders, favourites, accented names, a 300-character name): the home
# at 820 and 819 pixels (labelled and compact header), wide, the search for "cafe", a
# nested folder, the document move dialog and the folder picker. Taken on a private
# Xvfb and checked by the test that takes them. The PNG files land in the folder given
# (default build/screenshots/library); look at them.
#   scripts/screenshots/library.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" library app_main_tests tests/app/main/app_main_tests 'LibraryOnScreen*' "$@"
