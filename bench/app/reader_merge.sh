#!/usr/bin/env bash
# The reader's merge of two real manuals (2,415 and 1,158 pages) through appprobe,
# against mutool merge, interleaved; the output's size against qpdf's page merge of
# the same files. The merge goes through the whole service: both files read and
# opened, the second one's preflight, the engine's merge, the page count of the
# result checked and the new file written and flushed.
#   bench/app/reader_merge.sh [APPPROBE]   (default: build/bench's)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/bench/tools/appprobe/appprobe}
a=/usr/share/R/doc/manual/fullrefman.pdf
b=/usr/share/doc/octave/octave.pdf
out=$(mktemp -d "${XDG_RUNTIME_DIR:-$HOME/.cache}/reader-merge-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen
compare="python3 $root/bench/tools/compare.py"
echo "== time: appprobe merge vs mutool merge"
# Each run writes a new file: the service never writes over one.
$compare "rm -f $out/ours.pdf && $probe merge $out/ours.pdf $a $b" "mutool merge -o $out/mutool.pdf $a $b"
echo "== size: appprobe merge vs qpdf --empty --pages"
qpdf --empty --pages "$a" "$b" -- "$out/qpdf.pdf"
ours=$(stat -c %s "$out/ours.pdf")
theirs=$(stat -c %s "$out/qpdf.pdf")
echo "ours: $ours bytes"
echo "qpdf: $theirs bytes"
python3 -c "print(f'size ratio: {$ours / $theirs:.3f}')"
