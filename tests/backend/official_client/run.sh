#!/usr/bin/env bash
# Runs the official JavaScript client's tests against the local backend.
#   run.sh CLIENT_DIR DEFAULT_ENV_FILE
# Exit 77 (skipped) when Node.js is absent, or when the backend is not running and
# QUORVEL_REQUIRE_BACKEND is not 1, as the other backend tests do.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
client=$1
env_file=${QUORVEL_BACKEND_ENV:-$2}
if ! command -v node >/dev/null 2>&1; then
  echo "SKIPPED: Node.js is not installed (scripts/setup.sh installs it)"
  exit 77
fi
if [[ ! -f "$client/node_modules/@supabase/supabase-js/package.json" ]]; then
  echo "the official JavaScript client is not installed in $client (run scripts/setup.sh)" >&2
  exit 1
fi
if [[ ! -f "$env_file" ]]; then
  if [[ "${QUORVEL_REQUIRE_BACKEND:-}" == 1 ]]; then
    echo "the backend is not running (scripts/backend.sh start)" >&2
    exit 1
  fi
  echo "SKIPPED: the backend is not running (scripts/backend.sh start)"
  exit 77
fi
set -a
# shellcheck disable=SC1090
. "$env_file"
set +a
export QUORVEL_OFFICIAL_CLIENT=$client
exec node --test --test-reporter=spec "$here"/*.test.mjs
