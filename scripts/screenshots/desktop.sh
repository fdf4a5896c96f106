#!/usr/bin/env bash
# Screenshots of the desktop program's home screen and of its start-up error screen (a
# library index of a newer version), taken on a private Xvfb and checked by the same
# test that takes them. The PNG files land in the folder given (default
# build/screenshots/desktop); look at them.
#   scripts/screenshots/desktop.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" desktop app_main_tests tests/app/main/app_main_tests '*OnScreen*' "$@"
