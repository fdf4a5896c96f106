#!/usr/bin/env bash
# The window check that CI runs on the README's build passes only for a program whose
# own main window shows and stays: each stand-in below must fail it but the last.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUORVEL_WINDOW_SECONDS=8
failures=0
for case in exit:1 none:1 dialog:1 crash:1 main:0; do
  mode=${case%%:*} expected=${case##*:}
  printf '#!/bin/bash\nexec /usr/bin/python3 %q %q\n' "$here/window_stand_in.py" "$mode" >"$work/program-$mode"
  chmod +x "$work/program-$mode"
  unset DISPLAY
  bash "$root/scripts/with-xvfb.sh" bash "$root/scripts/check-window.sh" "$work/program-$mode" "$work/$mode.png" \
    >"$work/$mode.log" 2>&1
  status=$?
  if { ((expected == 0)) && ((status != 0)); } || { ((expected != 0)) && ((status == 0)); }; then
    echo "FAILED: the stand-in '$mode' gave exit $status, expected $([[ $expected == 0 ]] && echo 0 || echo 'a failure')"
    cat "$work/$mode.log"
    failures=$((failures + 1))
  else
    echo "ok: '$mode' gave exit $status"
  fi
done
if [[ ! -s "$work/main.png" ]]; then
  echo "FAILED: no screenshot of the shown window"
  failures=$((failures + 1))
fi
exit $((failures > 0))
