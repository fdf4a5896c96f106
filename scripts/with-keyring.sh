#!/usr/bin/env bash
# Runs a command inside a private D-Bus session whose Secret Service (gnome-keyring)
# holds an unlocked "login" keyring with an empty password. Everything lives in a
# temporary folder: the user's own keyring is never touched. Works as root, headless,
# without a terminal.
#   scripts/with-keyring.sh COMMAND [ARGS...]
# With QUORVEL_KEYRING_HOME set, that folder holds the data, config, cache and runtime
# folders instead and is kept (scripts/run.sh --profile: a second device's own keyring).
set -euo pipefail

if [[ "${QUORVEL_KEYRING_SESSION:-}" != "inside" ]]; then
  if [[ -n "${QUORVEL_KEYRING_HOME:-}" ]]; then
    tmp=$QUORVEL_KEYRING_HOME
  else
    tmp=$(mktemp -d)
    trap 'rm -rf "$tmp"' EXIT
  fi
  mkdir -p "$tmp/data/keyrings" "$tmp/config" "$tmp/cache" "$tmp/run"
  chmod 700 "$tmp/run" "$tmp/data/keyrings"
  # A keyring with an empty password is stored unencrypted; the daemon opens it
  # without prompting (creating one on first use would need a prompter and a display).
  [[ -f "$tmp/data/keyrings/login.keyring" ]] || printf '[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    >"$tmp/data/keyrings/login.keyring"
  [[ -f "$tmp/data/keyrings/default" ]] || printf 'login' >"$tmp/data/keyrings/default"
  status=0
  env QUORVEL_KEYRING_SESSION=inside XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" \
    XDG_CACHE_HOME="$tmp/cache" XDG_RUNTIME_DIR="$tmp/run" \
    dbus-run-session -- "$0" "$@" </dev/null || status=$?
  exit "$status"
fi

# Kept in the foreground as our child, so it is stopped and reaped with the session.
printf '' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
keyring=$!
for _ in $(seq 200); do
  if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
    break
  fi
  sleep 0.05
done
status=0
"$@" || status=$?
kill "$keyring" 2>/dev/null || true
wait "$keyring" 2>/dev/null || true
exit "$status"
