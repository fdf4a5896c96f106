#!/usr/bin/env bash
# Text of every page of a 1,158-page manual through the content interpreter,
# against mutool's text device on the same file.
#   bench/pdf_model/text.sh [PDFPROBE]   (default: build/release's)
# Build the probe with: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   -DQUORVEL_TESTS=OFF -DQUORVEL_APP=OFF && cmake --build build/release --target pdfprobe
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/pdfprobe/pdfprobe}
file=/usr/share/doc/octave/octave.pdf
echo "== text of every page: pdfprobe text vs mutool draw -F txt"
python3 "$root/bench/tools/compare.py" "$probe text $file" "mutool draw -F txt $file"
