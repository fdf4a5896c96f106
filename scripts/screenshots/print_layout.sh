#!/usr/bin/env bash
# Screenshots of the print layout dialog (two-page document, card layout chosen) in
# Spanish, English and Portuguese, taken on a private Xvfb by the dialog's own test.
# The PNG files land in the folder given (default build/screenshots/print-layout);
# look at them.
#   scripts/screenshots/print_layout.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" print-layout app_ui_tests tests/app/ui/app_ui_tests 'PdfPrintLayoutDialog.*' "$@"
