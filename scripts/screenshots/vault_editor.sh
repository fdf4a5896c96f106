#!/usr/bin/env bash
# Screenshots of a scripted Vault PDF editor session (the document open, a line being
# replaced, an image and a signature placed on a turned page, the watermark and rotate
# dialogs, a search over the edited document, the narrow form, the leave prompt, the
# export and import previews) and of the editor in Portuguese and English, on a private
# Xvfb, checked by the tests that take them. The Vault is read back by appprobe through
# the platform's secure storage, so the run happens inside a private keyring session.
# The PNG files land in the folder given (default build/screenshots/vault_editor); look
# at them.
#   scripts/screenshots/vault_editor.sh [OUTPUT-FOLDER]
here=$(dirname "$0")
exec bash "$here/../with-keyring.sh" bash "$here/take.sh" vault_editor app_main_tests tests/app/main/app_main_tests \
  'VaultEditorOnScreen.*' "$@"
