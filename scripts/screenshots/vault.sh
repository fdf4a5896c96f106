#!/usr/bin/env bash
# Screenshots of a scripted Vault session (a new Vault's PIN screen, the scan's page
# count, the browser with imported documents, a scan from SANE's test device and a moved
# library folder, the reader zoomed in with its title bar at three widths and its share
# and more menus, the privacy cover, a wrong PIN and the lock-out) on a private Xvfb, checked by the test
# that takes them. The PNG files land in the folder given (default
# build/screenshots/vault); look at them.
#   scripts/screenshots/vault.sh [OUTPUT-FOLDER]
exec bash "$(dirname "$0")/take.sh" vault app_main_tests tests/app/main/app_main_tests 'VaultOnScreen*' "$@"
