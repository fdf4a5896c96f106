#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test. The account tests (label `backend`) use the local backend: the
# one already running (.ci/run starts its own), or one started here for this run and
# stopped at its end. The Windows host is cross-built and tested under Wine after that
# (scripts/test-win32.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" --win32
build="$root/build/asan"
jobs=$(nproc)
bash "$root/scripts/configure-test-build.sh" "$build"
cmake --build "$build" -j "$jobs"
# Writes through a pointer into a stack frame that has returned (a coroutine outliving
# the locals it was given) are caught, not left to corrupt whatever frame comes next.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
started_backend=0
if ! bash "$root/scripts/backend.sh" status >/dev/null; then
  bash "$root/scripts/backend.sh" start
  started_backend=1
  trap 'bash "$root/scripts/backend.sh" stop >/dev/null 2>&1 || true' EXIT
fi
export QUORVEL_BACKEND_ENV="${QUORVEL_BACKEND_STATE:-$root/build/backend}/backend.env"
export QUORVEL_REQUIRE_BACKEND=1
status=0
# Two slots per processor: a test that computes takes two, a whole-program scenario,
# which mostly waits on the screen, one (cmake/test_programs.cmake).
printf '{"version":{"major":1,"minor":0},"local":[{"cpus":[{"id":"0","slots":%d}]}]}\n' $((2 * jobs)) \
  >"$build/ctest-resources.json"
(cd "$build" && ctest --output-on-failure -j $((2 * jobs)) --resource-spec-file ctest-resources.json --timeout 600) ||
  status=$?
if ((started_backend)); then
  trap - EXIT
  # Stopping also fails the run when the stand-in reported sanitizer errors.
  bash "$root/scripts/backend.sh" stop || { ((status)) || status=1; }
fi
bash "$root/scripts/test-win32.sh" || { ((status)) || status=1; }
exit "$status"
