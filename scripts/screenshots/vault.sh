#!/usr/bin/env bash
# Screenshots of a scripted Vault session (a new Vault's PIN screen, the browser with
# imported documents, a scan and a moved library folder, the reader zoomed in, the
# privacy cover, a wrong PIN and the lock-out) on a private Xvfb, checked by the test
# that takes them. The PNG files land in the folder given (default
# build/screenshots/vault); look at them.
#   scripts/screenshots/vault.sh [OUTPUT-FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(realpath -m "${1:-$root/build/screenshots/vault}")
bash "$root/scripts/setup.sh"
build="$root/build/screenshots-build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target app_main_tests
mkdir -p "$out"
unset DISPLAY
QUORVEL_SCREENSHOT_DIR="$out" bash "$root/scripts/with-display.sh" \
  "$build/tests/app/main/app_main_tests" --gtest_filter='VaultOnScreen*'
ls -1 "$out"/*.png
