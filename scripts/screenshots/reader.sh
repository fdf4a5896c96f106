#!/usr/bin/env bash
# Screenshots of the reader inside the program's window: three documents in tabs, the
# middle one closed, a search with its highlights (first and second match), the split
# dialog, the current page rotated into a pending draft, the toolbar at 559, 560 and
# 900 pixels, and the question asked when the window closes with the draft. Taken on a
# private Xvfb and checked by the test that takes them. The PNG files land in the
# folder given (default build/screenshots/reader); look at them.
#   scripts/screenshots/reader.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" reader app_main_tests tests/app/main/app_main_tests 'ReaderOnScreen*' "$@"
