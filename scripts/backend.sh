#!/usr/bin/env bash
# Starts or stops the local backend: a private PostgreSQL 15 cluster with the
# application's schema, and the stand-in server in front of it on 127.0.0.1.
#   scripts/backend.sh start    builds the stand-in, starts both, writes the env file
#   scripts/backend.sh stop     stops both and removes every file they used
#   scripts/backend.sh status   succeeds when both are running
#
# The env file ($QUORVEL_BACKEND_STATE/backend.env, default build/backend/backend.env)
# tells tests and tools where the backend is:
#   QUORVEL_BACKEND_URL       http://127.0.0.1:PORT
#   QUORVEL_BACKEND_KEY       the publishable key the stand-in accepts
#   QUORVEL_BACKEND_OUTBOX    the file the stand-in "e-mails" its codes to (JSON lines)
#   QUORVEL_BACKEND_DATABASE  libpq connection text for the request role `authenticator`
#
# Everything runs from a fresh folder made by mktemp; the cluster listens on a Unix
# socket inside it only (no TCP), and every role needs its password. When run as
# root, the cluster and the stand-in run as the unprivileged user "quorvel-backend".
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
state=${QUORVEL_BACKEND_STATE:-$root/build/backend}
build=${QUORVEL_BUILD_DIR:-$root/build/asan}
pgbin=${QUORVEL_PG_BIN:-/usr/lib/postgresql/15/bin}
service_user=quorvel-backend

as_service() {
  if [[ $(id -u) -eq 0 ]]; then
    runuser -u "$service_user" -- "$@"
  else
    "$@"
  fi
}

random_hex() { od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'; }

random_key() {
  # 31 characters of letters and digits after a 15-character prefix: 46 in all.
  local chars
  chars=$(tr -dc 'A-Za-z0-9' </dev/urandom | head -c 31)
  printf 'qv_publishable_%s' "$chars"
}

# The stand-in of run folder $1 still runs: its recorded process is alive and is that
# stand-in (a stale id may since belong to another process, which is never signalled).
standin_alive() {
  local pid
  [[ -f "$1/standin/pid" ]] || return 1
  pid=$(cat "$1/standin/pid")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qF -- "--state $1/standin"
}

stop_backend() {
  local run status=0
  [[ -f "$state/run" ]] || { echo "backend: not running"; return 0; }
  run=$(cat "$state/run")
  if standin_alive "$run"; then
    local pid
    pid=$(cat "$run/standin/pid")
    kill -TERM "$pid"
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then
      echo "backend: the stand-in did not stop; killing it" >&2
      kill -KILL "$pid" || true
      status=1
    fi
  fi
  if [[ -f "$run/pgdata/postmaster.pid" ]]; then
    as_service "$pgbin/pg_ctl" -D "$run/pgdata" -m fast -w stop >/dev/null || status=1
  fi
  # A sanitizer report or a crash of the stand-in fails the run that used it.
  if [[ -f "$run/standin.log" ]] && grep -q -E 'ERROR: (Address|Leak|UndefinedBehavior)Sanitizer|runtime error:' "$run/standin.log"; then
    echo "backend: the stand-in reported errors:" >&2
    cat "$run/standin.log" >&2
    status=1
  fi
  case "$run" in
    */quorvel-backend.*) rm -rf -- "$run" ;;
  esac
  rm -f "$state/run" "$state/backend.env"
  echo "backend: stopped"
  return "$status"
}

# Whether the recorded run is up: the stand-in's process and the cluster answer.
backend_running() {
  [[ -f "$state/run" && -f "$state/backend.env" ]] || return 1
  local run
  run=$(cat "$state/run")
  standin_alive "$run" || return 1
  as_service "$pgbin/pg_ctl" -D "$run/pgdata" status >/dev/null 2>&1
}

start_backend() {
  if [[ -f "$state/run" ]]; then
    if backend_running; then
      echo "backend: already running (scripts/backend.sh stop first)" >&2
      exit 1
    fi
    # What an interrupted run left behind goes first.
    echo "backend: clearing a run that is no longer up" >&2
    stop_backend >/dev/null || true
  fi
  mkdir -p "$state"
  chmod 700 "$state"

  # The stand-in, built with the settings of scripts/test.sh.
  if [[ -z "${QUORVEL_STANDIN:-}" ]]; then
    if [[ ! -f "$build/CMakeCache.txt" ]]; then
      cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -g1" \
        -DQUORVEL_SANITIZE=ON >/dev/null
    fi
    cmake --build "$build" -j "$(nproc)" --target backend_standin >/dev/null
    QUORVEL_STANDIN="$build/backend/standin/backend_standin"
  fi

  if [[ $(id -u) -eq 0 ]] && ! id "$service_user" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$service_user"
  fi

  local run
  run=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-backend.XXXXXXXX")
  echo "$run" >"$state/run"
  mkdir -p "$run/socket" "$run/standin"
  local admin_password authenticator_password port key
  admin_password=$(random_hex 24)
  authenticator_password=$(random_hex 24)
  port=$((20000 + RANDOM % 40000))
  key=$(random_key)
  printf '%s\n' "$admin_password" >"$run/admin-password"
  # libpq's password file: host (the socket folder), port, database, user, password.
  printf '%s:%s:*:quorvel_admin:%s\n%s:%s:*:authenticator:%s\n' \
    "$run/socket" "$port" "$admin_password" "$run/socket" "$port" "$authenticator_password" >"$run/pgpass"
  chmod 600 "$run/admin-password" "$run/pgpass"
  if [[ $(id -u) -eq 0 ]]; then
    chown -R "$service_user:" "$run"
    # Tests running as root read the socket, the password file and the outbox.
    chmod 711 "$run"
  fi

  as_service "$pgbin/initdb" -D "$run/pgdata" -U quorvel_admin --pwfile="$run/admin-password" \
    --auth=scram-sha-256 -E UTF8 --no-locale >"$run/initdb.log" 2>&1 \
    || { cat "$run/initdb.log" >&2; stop_backend; exit 1; }
  cat >>"$run/pgdata/postgresql.conf" <<EOF
listen_addresses = ''
port = $port
unix_socket_directories = '$run/socket'
unix_socket_permissions = 0700
max_connections = 40
shared_buffers = 32MB
# A throw-away cluster: durability buys nothing here.
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
  as_service "$pgbin/pg_ctl" -D "$run/pgdata" -l "$run/postgres.log" -w start >/dev/null \
    || { cat "$run/postgres.log" >&2; stop_backend; exit 1; }

  local admin="host=$run/socket port=$port user=quorvel_admin passfile=$run/pgpass"
  psql_admin() { as_service psql -X -q -v ON_ERROR_STOP=1 "$@"; }
  psql_admin "$admin dbname=postgres" -c "create database quorvel"
  psql_admin "$admin dbname=quorvel" -f "$root/backend/standin/platform.sql"
  printf "alter role authenticator password '%s';\n" "$authenticator_password" \
    | psql_admin "$admin dbname=quorvel"
  local files=()
  for f in "$root"/backend/schema/*.sql; do files+=(-f "$f"); done
  psql_admin "$admin dbname=quorvel" -c "set role quorvel_owner" "${files[@]}"

  local database="host=$run/socket port=$port dbname=quorvel user=authenticator passfile=$run/pgpass"
  # The stand-in keeps running after this script ends; its own process group, so a
  # terminal's signals do not reach it.
  as_service env QUORVEL_STANDIN_DATABASE="$database" QUORVEL_STANDIN_KEY="$key" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    setsid "$QUORVEL_STANDIN" --state "$run/standin" ${QUORVEL_STANDIN_ARGS:-} \
    </dev/null >"$run/standin.log" 2>&1 &
  local launcher=$!
  # The stand-in writes its process id and then its port once it listens.
  for _ in $(seq 300); do
    [[ -s "$run/standin/port" ]] && break
    kill -0 "$launcher" 2>/dev/null || break
    sleep 0.1
  done
  if [[ ! -s "$run/standin/port" ]]; then
    echo "backend: the stand-in did not start:" >&2
    cat "$run/standin.log" >&2
    stop_backend || true
    exit 1
  fi

  cat >"$state/backend.env" <<EOF
QUORVEL_BACKEND_URL=http://127.0.0.1:$(cat "$run/standin/port")
QUORVEL_BACKEND_KEY=$key
QUORVEL_BACKEND_OUTBOX=$run/standin/outbox.jsonl
QUORVEL_BACKEND_DATABASE="$database"
EOF
  echo "backend: running at http://127.0.0.1:$(cat "$run/standin/port") ($state/backend.env)"
}

case "${1:-}" in
  start) start_backend ;;
  stop) stop_backend ;;
  status)
    if backend_running; then echo "backend: running ($state/backend.env)"; else echo "backend: not running"; exit 1; fi
    ;;
  *) echo "usage: scripts/backend.sh start|stop|status" >&2; exit 2 ;;
esac
