#!/usr/bin/env bash
# Installs what is missing, builds an optimised program and runs its main job.
# Until the desktop program exists, the main job is pdfprobe: it prints its help,
# or runs the subcommand given as arguments (scripts/run.sh info FILE.pdf).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVEL_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target pdfprobe
if (($#)); then
  exec "$build/tools/pdfprobe/pdfprobe" "$@"
fi
exec "$build/tools/pdfprobe/pdfprobe" --help
