#!/usr/bin/env bash
# Drawing one page the viewer's way against poppler, interleaved: page 1 of a
# 2,400-page manual at 144 dpi into a PNG. Then the time from opening the manual
# in the reader's viewer to its first painted page.
#   bench/app/viewer_render.sh [BUILD]    (default: build/bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/bench}
file=/usr/share/R/doc/manual/fullrefman.pdf
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen
echo "== appprobe render $file 1 --dpi 144 vs pdftoppm -r 144 -f 1 -l 1 -png"
python3 "$root/bench/tools/compare.py" --runs 11 \
  "$build/tools/appprobe/appprobe render $file 1 $out/ours.png --dpi 144" \
  "pdftoppm -r 144 -f 1 -l 1 -png $file $out/theirs"
echo "== the reader's viewer"
"$build/bench/app/bench_viewer_first_page" "$file" 7
