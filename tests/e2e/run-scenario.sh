#!/usr/bin/env bash
# Runs one scenario of the whole program: the real tovrin_pdf in a private X server,
# D-Bus session with an unlocked keyring, accessibility bus and fresh data folders,
# driven through AT-SPI by tests/e2e/scenarios.py.
#   tests/e2e/run-scenario.sh TOVRIN_PDF SCENARIO
# The scenarios that use accounts read the local backend from $QUORVEL_BACKEND_ENV
# (default build/backend/backend.env); without it they are skipped (exit 77), or fail
# when QUORVEL_REQUIRE_BACKEND=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)

if [[ "${QUORVEL_E2E_SESSION:-}" != "inside" ]]; then
  [[ $# -ge 2 ]] || { echo "usage: tests/e2e/run-scenario.sh TOVRIN_PDF SCENARIO" >&2; exit 2; }
  # The scenario runs in its own folders: the program by its full path.
  set -- "$(realpath "$1")" "${@:2}"
  # The sanitizer settings of scripts/test.sh, when not given.
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # libxkbcommon's keymap names are not NUL-terminated (see scripts/with-display.sh).
  export ASAN_OPTIONS="${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0}"
  # Qt PDF's own leak on damaged files (tests/support/lsan-qtpdf.supp).
  export LSAN_OPTIONS="suppressions=$root/tests/support/lsan-qtpdf.supp"
  export QUORVEL_BACKEND_ENV="${QUORVEL_BACKEND_ENV:-$root/build/backend/backend.env}"
  export QUORVEL_E2E_SHOTS="${QUORVEL_E2E_SHOTS:-$root/build/e2e-shots}"
  export QUORVEL_E2E_FIXTURES="$root/tests/e2e/fixtures"
  # The person's language: the scenarios read the Spanish texts.
  export LANG=es_AR.UTF-8 LANGUAGE=es LC_ALL=
  # A private X server, even inside .ci/run's: no window of another test in our shots.
  unset DISPLAY
  export QUORVEL_E2E_SESSION=inside
  exec bash "$root/scripts/with-xvfb.sh" bash "$root/scripts/with-keyring.sh" "$0" "$@"
fi

# Inside: with-keyring.sh made fresh XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and
# XDG_RUNTIME_DIR under one temporary folder, removed when it ends; HOME and the
# scenario's own files go there too.
session=$(dirname "$XDG_DATA_HOME")
export HOME="$session/home" QUORVEL_E2E_WORK="$session/work"
mkdir -p "$HOME" "$QUORVEL_E2E_WORK"
unset SESSION_MANAGER
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$QUORVEL_E2E_WORK/at-spi.log" 2>&1 &
bus=$!
for _ in $(seq 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.05
done
status=0
# QUORVEL_E2E_DRIVER: another driver script in the same session, for looking at a screen's
# accessibility tree while writing a scenario.
/usr/bin/python3 "${QUORVEL_E2E_DRIVER:-$here/scenarios.py}" "$@" || status=$?
kill "$bus" 2>/dev/null || true
wait "$bus" 2>/dev/null || true
exit "$status"
