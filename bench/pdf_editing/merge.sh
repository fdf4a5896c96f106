#!/usr/bin/env bash
# Merging two real manuals (2,415 and 1,158 pages), against mutool merge; the
# output's size against qpdf's page merge of the same files.
#   bench/pdf_editing/merge.sh [PDFPROBE]   (default: build/release's)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/pdfprobe/pdfprobe}
a=/usr/share/R/doc/manual/fullrefman.pdf
b=/usr/share/doc/octave/octave.pdf
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
compare="python3 $root/bench/tools/compare.py"
echo "== time: pdfprobe merge vs mutool merge"
$compare "$probe merge $out/ours.pdf $a $b" "mutool merge -o $out/mutool.pdf $a $b"
echo "== size: pdfprobe merge vs qpdf --empty --pages"
qpdf --empty --pages "$a" "$b" -- "$out/qpdf.pdf"
ours=$(stat -c %s "$out/ours.pdf")
theirs=$(stat -c %s "$out/qpdf.pdf")
echo "ours: $ours bytes"
echo "qpdf: $theirs bytes"
python3 -c "print(f'size ratio: {$ours / $theirs:.3f}')"
