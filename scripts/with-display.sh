#!/usr/bin/env bash
# Runs a program that needs a real display (Qt's xcb platform): on the DISPLAY given,
# or under a private Xvfb of its own when there is none.
#   scripts/with-display.sh PROGRAM [ARGS...]
set -euo pipefail
export QT_QPA_PLATFORM=xcb
# libxkbcommon hands strndup keymap names that are not NUL-terminated (it passes the
# length); the sanitizer's strict string checks read past them inside the library.
if [[ -n "${ASAN_OPTIONS:-}" ]]; then
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
fi
if [[ -n "${DISPLAY:-}" ]]; then
  exec "$@"
fi
exec bash "$(dirname "$0")/with-xvfb.sh" "$@"
