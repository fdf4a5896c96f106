#!/usr/bin/env bash
# Two pdfprobe builds against each other on every PDF under /usr/share/doc (links
# followed, .pdf.gz unpacked) and tests/fixtures, and under the folders in $EXTRA:
# for each file and command, the output and exit code of both must be the same.
# Prints each difference and a count; exits 1 when any differ.
#   [EXTRA="DIR ..."] bench/tools/same_answers.sh BEFORE_PDFPROBE AFTER_PDFPROBE [COMMAND ...]
#   (commands default to: info walk fields)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
before=$1 after=$2
shift 2
commands=("$@")
((${#commands[@]})) || commands=(info walk fields)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
files=0 runs=0 differ=0
while IFS= read -r -d '' found; do
  file=$found
  if [[ $found == *.gz ]]; then
    gzip -dc "$found" >"$work/unpacked.pdf" 2>/dev/null || continue
    file=$work/unpacked.pdf
  fi
  files=$((files + 1))
  for command in "${commands[@]}"; do
    runs=$((runs + 1))
    timeout 60 "$before" "$command" "$file" >"$work/before" 2>&1; b=$?
    timeout 60 "$after" "$command" "$file" >"$work/after" 2>&1; a=$?
    if ((a != b)) || ! cmp -s "$work/before" "$work/after"; then
      differ=$((differ + 1))
      echo "differs: $command $found (exit $b -> $a)"
      diff "$work/before" "$work/after" | head -5
    fi
  done
done < <(find -L /usr/share/doc "$root/tests/fixtures" ${EXTRA:-} -type f \( -iname '*.pdf' -o -iname '*.pdf.gz' \) \
           -print0 2>/dev/null | sort -z)
echo "$files files, $runs runs, $differ differ"
((differ == 0))
