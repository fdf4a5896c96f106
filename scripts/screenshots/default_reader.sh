#!/usr/bin/env bash
# Screenshots of the first-run offer to become the default PDF reader as the Linux
# desktop shows it, in Portuguese, English and Spanish: the offer with the desktop's
# text, then the failure when the association cannot be set. Taken on a private Xvfb
# and checked by the test that takes them. The PNG files land in the folder given
# (default build/screenshots/default_reader); look at them.
#   scripts/screenshots/default_reader.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" default_reader app_main_tests tests/app/main/app_main_tests 'LibraryOnScreen.TheDefaultReader*' "$@"
