#!/usr/bin/env bash
# Screenshots of the reader's markup screens: the edit chooser, the inline text
# editor over a line and as a new text box, the note placement on a turned page,
# the image and signature placements on an upright and a turned page, the
# signature dialog drawing and typing, and the question asked when a tab with a
# changed text edit closes. Taken on a private Xvfb by the tests that drive those
# screens. The PNG files land in the folder given (default
# build/screenshots/markup); look at them.
#   scripts/screenshots/markup.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" markup app_ui_tests tests/app/ui/app_ui_tests 'ReaderMarkupTest.*' "$@"
