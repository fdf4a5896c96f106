#!/usr/bin/env bash
# Runs a program that needs a real display (Qt's xcb platform): on the DISPLAY given,
# or under a private Xvfb of its own when there is none or with --own-server.
#   scripts/with-display.sh [--own-server] PROGRAM [ARGS...]
# The window tests take --own-server: they run side by side, and a window of another
# test drawn over theirs would end up in their pictures (there is no compositor).
set -euo pipefail
own=0
if [[ "${1:-}" == "--own-server" ]]; then
  own=1
  shift
fi
export QT_QPA_PLATFORM=xcb
# libxkbcommon hands strndup keymap names that are not NUL-terminated (it passes the
# length); the sanitizer's strict string checks read past them inside the library.
if [[ -n "${ASAN_OPTIONS:-}" ]]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
if [[ -n "${DISPLAY:-}" ]] && ((!own)); then
  exec "$@"
fi
exec bash "$(dirname "$0")/with-xvfb.sh" "$@"
