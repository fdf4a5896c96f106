#!/usr/bin/env bash
# Cross-builds the Windows host (host/win32) with mingw-w64 and runs its tests under
# Wine, headless: a private Wine prefix made for this run and removed at its end, Wine's
# null display driver (no X server needed), no Wine debug output.
#   scripts/test-win32.sh            build and run every Windows host test
# Needs `scripts/setup.sh --win32`.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
for tool in x86_64-w64-mingw32-g++ "$wine"; do
  if ! command -v "$tool" >/dev/null; then
    echo "test-win32: $tool is missing; run scripts/setup.sh --win32" >&2
    exit 1
  fi
done
build="$root/build/win32"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root/host/win32" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${QUORVEL_WIN32_JOBS:-$(nproc)}"

export WINEPREFIX
WINEPREFIX=$(mktemp -d)
export WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko: the host needs neither, and their installers would ask.
export WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
stop() {
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
}
trap stop EXIT
"$wine" wineboot --init >/dev/null 2>&1
# Windows without a display: Wine's null driver still creates and runs real windows.
"$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
# The prefix's first processes started with the default driver: restart on the new one.
"$wineserver" -k >/dev/null 2>&1 || true
"$wineserver" -w >/dev/null 2>&1 || true
(cd "$build" && ctest --output-on-failure -j 2 --timeout 300 "$@")
