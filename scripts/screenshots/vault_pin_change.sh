#!/usr/bin/env bash
# Screenshots of the Vault's PIN dialogs, taken on a private Xvfb by the tests that
# drive them. The PIN change dialog: the form in Spanish, English and Portuguese, the
# eight-character type with its rule, refused fields, a change running, a failed change
# in each language and the note of an earlier change completed in each language. The
# question for the account Vault's PIN during a merge, in each language. The PNG files
# land in the folder given (default build/screenshots/vault_pin_change); look at them.
#   scripts/screenshots/vault_pin_change.sh [OUTPUT-FOLDER]
# QUORVEL_BUILD_DIR names a configured build to use instead of a Release build of its own.
exec bash "$(dirname "$0")/take.sh" vault_pin_change app_ui_tests tests/app/ui/app_ui_tests \
  'VaultPinChangeDialogTest.*:VaultOriginalPinDialogTest.*' "$@"
