#!/usr/bin/env bash
# Opening and walking a 2,400-page real file, against qpdf.
#   bench/pdf_objects/loading.sh [PDFPROBE]   (default: build/release's)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/pdfprobe/pdfprobe}
file=/usr/share/R/doc/manual/fullrefman.pdf
compare="python3 $root/bench/tools/compare.py"
echo "== open + page count: pdfprobe info vs qpdf --show-npages"
$compare "$probe info $file" "qpdf --show-npages $file"
echo "== walk: pdfprobe walk vs qpdf --check"
$compare --runs 5 "$probe walk $file" "qpdf --check $file"
