#!/usr/bin/env bash
# Installs what is missing, builds the desktop program (Release), installs its desktop
# file for the user and starts it; PDF files given as arguments open in it (or in the
# instance that already runs).
#   scripts/run.sh [--local-backend] [--profile NAME] [FILE.pdf ...]
# --local-backend  accounts, library sync and Vault sync against the local backend
#                  (scripts/backend.sh), started here when it does not run yet; its state
#                  lives in $XDG_DATA_HOME/pdf-quorvel-backend and it keeps running after
#                  the program ends, until
#                  QUORVEL_BACKEND_STATE=~/.local/share/pdf-quorvel-backend scripts/backend.sh stop
# --profile NAME   a second device on this machine: its own data, cache, working folders
#                  and keyring under $XDG_DATA_HOME/pdf-quorvel-profiles/NAME (kept between
#                  runs; the keyring there has an empty password, for trying only)
# --check [SHOT]   builds as above, then starts the program once on a private X server,
#                  D-Bus session and keyring with fresh data folders, waits for its window
#                  and ends it (CI runs this); SHOT, a .png path, keeps a screenshot of it
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
local_backend=0
profile=
check=0
shot=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --local-backend) local_backend=1; shift ;;
    --profile)
      [[ $# -ge 2 && "$2" =~ ^[A-Za-z0-9_-]+$ ]] || { echo "run: --profile takes a name of letters, digits, - and _" >&2; exit 2; }
      profile=$2; shift 2 ;;
    --check)
      check=1; shift
      if [[ $# -gt 0 && "$1" == *.png ]]; then shot=$(realpath -m "$1"); shift; fi ;;
    *) break ;;
  esac
done

bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
targets=(tovrin_pdf pdfprobe appprobe)
((local_backend)) && targets+=(backend_standin)
if ((check)); then
  # Nothing of the user's is touched: the build's record, the desktop file and the
  # program's data go to folders made for this check and removed after it.
  fresh=$(mktemp -d)
  trap 'rm -rf "$fresh"' EXIT
  # The check also fails on a compiler warning in what it built: the build is kept
  # warning-free with the machine's default compiler as well as the test build's.
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" 2>&1 | tee "$fresh/build.log"
  if grep -E ': warning:' "$fresh/build.log" >&2; then
    echo "run: the build printed the warnings above" >&2
    exit 1
  fi
  XDG_DATA_HOME="$fresh/data" bash "$root/scripts/install-desktop-file.sh" "$build/host/tovrin_pdf"
  unset DISPLAY QUORVEL_KEYRING_HOME
  bash "$root/scripts/with-xvfb.sh" bash "$root/scripts/with-keyring.sh" \
    bash "$root/scripts/check-window.sh" "$build/host/tovrin_pdf" ${shot:+"$shot"}
  exit
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
bash "$root/scripts/install-desktop-file.sh" "$build/host/tovrin_pdf"

data_home=${XDG_DATA_HOME:-$HOME/.local/share}
if ((local_backend)); then
  export QUORVEL_BACKEND_STATE="$data_home/pdf-quorvel-backend"
  if ! bash "$root/scripts/backend.sh" status >/dev/null; then
    mkdir -p "$QUORVEL_BACKEND_STATE"
    # The cluster's folder beside the state, unless the service runs as another user
    # (as root), who cannot enter a home folder: then a private folder under /tmp.
    if [[ $(id -u) -ne 0 ]]; then export TMPDIR="$QUORVEL_BACKEND_STATE"; fi
    QUORVEL_STANDIN="$build/backend/standin/backend_standin" bash "$root/scripts/backend.sh" start
  fi
  # The program's build names no backend: it takes this one from its environment.
  # shellcheck disable=SC1091
  url=$(. "$QUORVEL_BACKEND_STATE/backend.env" && echo "$QUORVEL_BACKEND_URL")
  key=$(. "$QUORVEL_BACKEND_STATE/backend.env" && echo "$QUORVEL_BACKEND_KEY")
  outbox=$(. "$QUORVEL_BACKEND_STATE/backend.env" && echo "$QUORVEL_BACKEND_OUTBOX")
  export QUORVEL_BACKEND_URL="$url" QUORVEL_BACKEND_KEY="$key"
  echo "run: local backend at $url; codes arrive in $outbox"
  echo "run: it keeps running; stop it with QUORVEL_BACKEND_STATE=$QUORVEL_BACKEND_STATE scripts/backend.sh stop"
fi

if [[ -n "$profile" ]]; then
  home="$data_home/pdf-quorvel-profiles/$profile"
  mkdir -p "$home/data" "$home/config" "$home/cache" "$home/run"
  chmod 700 "$home" "$home/run"
  export QUORVEL_KEYRING_HOME="$home"
  exec bash "$root/scripts/with-keyring.sh" "$build/host/tovrin_pdf" "$@"
fi
exec "$build/host/tovrin_pdf" "$@"
