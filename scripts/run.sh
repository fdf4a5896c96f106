#!/usr/bin/env bash
# Installs what is missing, builds the desktop program (Release), installs its desktop
# file for the user and starts it; PDF files given as arguments open in it (or in the
# instance that already runs).
#   scripts/run.sh [FILE.pdf ...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target tovrin_pdf pdfprobe appprobe
bash "$root/scripts/install-desktop-file.sh" "$build/host/tovrin_pdf"
exec "$build/host/tovrin_pdf" "$@"
