#!/usr/bin/env bash
# The words of every page of a 1,158-page manual through appprobe, against mutool's
# structured-text device on the same pages, run interleaved.
#   bench/tools/page_words.sh [APPPROBE]   (default: build/release's)
# Build the probe with: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   -DQUORVEL_TESTS=OFF && cmake --build build/release --target appprobe
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/appprobe/appprobe}
file=/usr/share/doc/octave/octave.pdf
export QT_QPA_PLATFORM=offscreen
echo "== words of every page: appprobe words vs mutool draw -F stext"
python3 "$root/bench/tools/compare.py" --runs "${RUNS:-7}" "$probe words $file all" "mutool draw -q -F stext -o /dev/null $file"
