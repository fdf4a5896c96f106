#!/usr/bin/env bash
# Screenshots of two devices of one account (needs the local backend: scripts/backend.sh
# start): the second device's Vault page waiting for the account's Vault, and its status
# line with a change waiting to go up, in Spanish, Portuguese and English; then the page
# once the first device's change has arrived. Checked by the test that takes them. The
# PNG files land in the folder given (default build/screenshots/vault-account); look at
# them.
#   scripts/screenshots/vault-account.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" vault-account app_vault_screens_backend_tests \
  tests/app/vault_screens/app_vault_screens_backend_tests 'VaultAccountOnScreen*' "$@"
