#!/usr/bin/env bash
# PDF to DOCX on 50 pages of a real manual: appprobe to-docx against LibreOffice's
# PDF import writing DOCX, run interleaved; both sides convert the same pages, so the
# ratio of medians is the ratio of time per page.
# Pages 44 to 46 of the manual hold plots with turned axis labels, which the
# conversion refuses (with the whole document); they are replaced by pages 51 to 53.
#   bench/conversion/to_docx.sh [APPPROBE] [RUNS]   (default: build/release's, 3 runs)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/appprobe/appprobe}
runs=${2:-3}
manual=/usr/share/R/doc/manual/R-intro.pdf
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
qpdf --empty --pages "$manual" 1-43,47-53 -- "$out/manual.pdf"
mkdir -p "$out/theirs"
# A private LibreOffice profile, made once before the timed runs.
profile="file://$out/profile"
soffice -env:UserInstallation="$profile" --headless --terminate_after_init >/dev/null 2>&1 || true
echo "== time: appprobe to-docx vs soffice --infilter=writer_pdf_import --convert-to docx (50 pages)"
QT_QPA_PLATFORM=offscreen python3 "$root/bench/tools/compare.py" --runs "$runs" \
  "rm -f $out/ours.docx && $probe to-docx $out/manual.pdf $out/ours.docx" \
  "soffice -env:UserInstallation=$profile --headless --infilter=writer_pdf_import --convert-to docx --outdir $out/theirs $out/manual.pdf"
