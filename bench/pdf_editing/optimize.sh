#!/usr/bin/env bash
# The optimiser against its peers.
#   bench/pdf_editing/optimize.sh [PDFPROBE]   (default: build/release's)
# 1. Light mode on a 2,400-page text manual against qpdf's recompressing
#    rewrite: output size ratio (bar <= 0.95) and time ratio (bar <= 1.0).
# 2. Strong mode on 300 dpi scans with a text layer (scripts/fixtures/
#    make_scan_fixtures.py) against Ghostscript's ebook settings: output size
#    ratio (bar <= 1.0), with the text still extractable.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/pdfprobe/pdfprobe}
compare="python3 $root/bench/tools/compare.py"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

size() { stat -c %s "$1"; }
ratio() { python3 -c "print(f'{$1 / $2:.3f}')"; }

manual=/usr/share/R/doc/manual/fullrefman.pdf
echo "== light: pdfprobe optimize --light vs qpdf --object-streams=generate --recompress-flate --compression-level=9"
$compare --runs 5 "$probe optimize $manual $work/light.pdf --light" \
  "qpdf --object-streams=generate --recompress-flate --compression-level=9 $manual $work/qpdf.pdf"
echo "input bytes: $(size "$manual")"
echo "ours bytes: $(size "$work/light.pdf")"
echo "qpdf bytes: $(size "$work/qpdf.pdf")"
echo "size ratio: $(ratio "$(size "$work/light.pdf")" "$(size "$work/qpdf.pdf")")"

echo "== strong: pdfprobe optimize --strong vs gs -dPDFSETTINGS=/ebook on 300 dpi scans"
python3 "$root/scripts/fixtures/make_scan_fixtures.py" "$work" --pages 3
scans=$work/scans.pdf
$compare --runs 3 "$probe optimize $scans $work/strong.pdf --strong" \
  "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dPDFSETTINGS=/ebook -sOutputFile=$work/gs.pdf $scans"
echo "input bytes: $(size "$scans")"
echo "ours bytes: $(size "$work/strong.pdf")"
echo "gs bytes: $(size "$work/gs.pdf")"
echo "size ratio: $(ratio "$(size "$work/strong.pdf")" "$(size "$work/gs.pdf")")"
if [[ "$(pdftotext "$work/strong.pdf" - | md5sum)" == "$(pdftotext "$scans" - | md5sum)" ]]; then
  echo "text: same as the input"
else
  echo "text: DIFFERS from the input"
fi
echo "gs text lines: $(pdftotext "$work/gs.pdf" - | grep -c . || true)"
