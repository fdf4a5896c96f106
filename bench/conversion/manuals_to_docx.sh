#!/usr/bin/env bash
# PDF to DOCX over every PDF manual under /usr/share/doc (links followed): for each,
# its page count, the outcome of appprobe to-docx (the size of the file written, or
# the failure's code) and, for a refusal, the extraction's own reason from
# appprobe docx-layout. One line per manual, tab-separated.
#   bench/conversion/manuals_to_docx.sh [APPPROBE]   (default: build/release's)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/appprobe/appprobe}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export QT_QPA_PLATFORM=offscreen
printf 'manual\tpages\tseconds\toutcome\treason\n'
find -L /usr/share/doc -name '*.pdf' -type f | sort | while read -r manual; do
  pages=$(pdfinfo "$manual" 2>/dev/null | awk '/^Pages:/ {print $2}')
  start=$(date +%s.%N)
  if result=$("$probe" to-docx "$manual" "$out/out.docx" 2>&1); then
    outcome="written $(stat -c %s "$out/out.docx") bytes"
    reason=""
  else
    outcome=$(printf '%s' "$result" | grep -o 'PdfToDocxConversionException([a-z_]*)' | head -1)
    outcome=${outcome:-$(printf '%s' "$result" | tail -1)}
    reason=$("$probe" docx-layout "$manual" 2>&1 >/dev/null | sed 's/^appprobe docx-layout: //' | tail -1)
  fi
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  rm -f "$out/out.docx"
  printf '%s\t%s\t%.1f\t%s\t%s\n' "${manual#/usr/share/doc/}" "$pages" "$seconds" "$outcome" "$reason"
done
