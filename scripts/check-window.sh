#!/usr/bin/env bash
# Starts the desktop program, waits until its window "PDF QUORVEL" is shown, then ends it.
# Run on a private X server inside a private D-Bus session with fresh data folders:
#   scripts/with-xvfb.sh scripts/with-keyring.sh scripts/check-window.sh PROGRAM [SCREENSHOT.png]
# (scripts/run.sh --check does so). Fails when the program ends or shows no window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=$1
shot=${2:-}
export QT_QPA_PLATFORM=xcb
log=$(mktemp)
trap 'rm -f "$log"' EXIT
"$program" >"$log" 2>&1 &
pid=$!
status=0
# Debian's Python, which has the X11 bindings setup.sh installs.
/usr/bin/python3 "$root/scripts/wait-for-window.py" "PDF QUORVEL" "$pid" "${QUORVEL_WINDOW_SECONDS:-120}" ${shot:+"$shot"} || status=$?
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
fi
wait "$pid" 2>/dev/null || true
if ((status)); then
  echo "check-window: $program did not show its window; its output:" >&2
  cat "$log" >&2
else
  echo "check-window: $program showed its window \"PDF QUORVEL\"${shot:+ ($shot)}"
fi
exit "$status"
