#!/usr/bin/env bash
# Runs a command with a private virtual X server (Xvfb) as its DISPLAY, and stops the
# server when the command ends. Used by .ci/run around the whole test run, by the
# window tests (label `gui`) through with-display.sh, and by the screenshot scripts.
#   scripts/with-xvfb.sh COMMAND [ARGS...]
set -euo pipefail
if ! command -v Xvfb >/dev/null; then
  echo "with-xvfb: Xvfb is missing; run scripts/setup.sh" >&2
  exit 1
fi
state=$(mktemp -d)
# Xvfb picks a free display itself and writes its number to the given descriptor.
Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp -noreset 5>"$state/display" 2>"$state/log" &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$state"
}
trap stop EXIT
for _ in $(seq 1 200); do
  [[ -s "$state/display" ]] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "with-xvfb: Xvfb did not start:" >&2
    cat "$state/log" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ ! -s "$state/display" ]]; then
  echo "with-xvfb: Xvfb gave no display" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$state/display")"
"$@"
