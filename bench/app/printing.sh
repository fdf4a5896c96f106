#!/usr/bin/env bash
# Printing to a file and the A4 print sheet on a real manual, through appprobe.
# 1. Ten pages of octave.pdf printed to a file at 600 dpi (the whole path: the A4 sheet,
#    then the print dialog's "print to file"), against pdftocairo -pdf on the same ten
#    pages: time, size against those pages, and the text still there (pdftotext).
# 2. The A4 sheet of the whole octave.pdf, against qpdf rewriting it: time, and its size
#    against the manual's.
#   bench/app/printing.sh [APPPROBE]   (default: build/bench's)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/bench/tools/appprobe/appprobe}
manual=/usr/share/doc/octave/octave.pdf
out=$(mktemp -d "${XDG_RUNTIME_DIR:-$HOME/.cache}/printing-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen
compare="python3 $root/bench/tools/compare.py"
size() { stat -c %s "$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }

qpdf --empty --pages "$manual" 81-90 -- "$out/ten.pdf"
echo "== print 10 pages to a file at 600 dpi: appprobe print vs pdftocairo -pdf"
$compare "rm -f $out/printed.pdf && $probe print $out/ten.pdf --to-file $out/printed.pdf --dpi 600" \
  "pdftocairo -pdf $out/ten.pdf $out/cairo.pdf"
echo "pages: $(size "$out/ten.pdf") bytes; printed: $(size "$out/printed.pdf") bytes; size ratio: $(ratio "$(size "$out/printed.pdf")" "$(size "$out/ten.pdf")")"
words_in=$(pdftotext "$out/ten.pdf" - | wc -w)
words_out=$(pdftotext "$out/printed.pdf" - | wc -w)
echo "words: source $words_in, printed $words_out"

echo "== A4 sheet of the whole manual: appprobe print-sheet --a4 vs qpdf rewrite"
$compare --runs 5 "rm -f $out/sheet.pdf && $probe print-sheet --a4 $manual $out/sheet.pdf" \
  "qpdf $manual $out/qpdf.pdf"
echo "manual: $(size "$manual") bytes; sheet: $(size "$out/sheet.pdf") bytes; size ratio: $(ratio "$(size "$out/sheet.pdf")" "$(size "$manual")")"
