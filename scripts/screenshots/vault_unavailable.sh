#!/usr/bin/env bash
# A screenshot of the Vault browser with a document whose sealed file is lost on this
# device (its card says so) and the message its opening showed, on a private Xvfb,
# checked by the test that takes it. The PNG file lands in the folder given (default
# build/screenshots/vault_unavailable); look at it.
#   scripts/screenshots/vault_unavailable.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" vault_unavailable app_ui_tests tests/app/ui/app_ui_tests \
  'VaultPageTest.ADocumentWhoseSealedFileIsLost*' "$@"
