#!/usr/bin/env bash
# Screenshots of the tools screen at card widths 999 (three columns) and 1000 (four),
# the Excel and page-image previews of the reader conversions (also as the on-screen
# conversion session shows them), the information dialog,
# and of the two merge dialogs (documents chosen; chosen pages with a typing mistake
# shown), taken on a private Xvfb by the tests that check them. The PNG files land in
# the folder given (default build/screenshots/tools); look at them.
#   scripts/screenshots/tools.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" tools app_ui_tests tests/app/ui/app_ui_tests 'ToolsHubTest.*:MergeDialog.*:PageMergeDialogTest.*:ReaderConversionsTest.Excel*:ReaderConversionsTest.PageImages*:GlobalPdfActionsTest.InformationDialogShowsTheVersion*:ConversionsOnScreen.*' "$@"
