#!/usr/bin/env bash
# Screenshots of a scripted Vault PDF editor session (the document open, a line being
# replaced, an image and a signature placed on a turned page, the watermark and rotate
# dialogs, a search over the edited document, the narrow form and the leave prompt) on
# a private Xvfb, checked by the test that takes them. The PNG files land in the folder
# given (default build/screenshots/vault_editor); look at them.
#   scripts/screenshots/vault_editor.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" vault_editor app_main_tests tests/app/main/app_main_tests 'VaultEditorOnScreen*' "$@"
