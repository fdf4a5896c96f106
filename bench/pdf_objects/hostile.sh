#!/usr/bin/env bash
# Crafted hostile files (bench/pdf_objects/crafted.py) through pdfprobe info,
# walk and fields: each run must end within 10 s and 1.5 GB. Prints wall time and
# peak memory per run and the runs that passed a limit.
#   bench/pdf_objects/hostile.sh [PDFPROBE] [SCALE]   (default scale 40)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/pdfprobe/pdfprobe}
scale=${2:-40}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$root/bench/pdf_objects/crafted.py" "$scale" "$work"
failed=0
for file in "$work"/*.pdf; do
  for command in info walk fields; do
    # A run past 10 s is stopped at 20 s, so that a slow case still reports.
    /usr/bin/time -f '%e %M' -o "$work/usage" timeout 20 "$probe" "$command" "$file" >/dev/null 2>"$work/err"
    code=$?
    # time(1) puts "Command exited with non-zero status N" before its figures.
    read -r seconds kilobytes < <(tail -1 "$work/usage")
    verdict=ok
    if (( code > 3 )) || awk -v s="$seconds" -v m="$kilobytes" 'BEGIN { exit !(s > 10 || m > 1572864) }'; then
      verdict=FAILED; failed=1
    fi
    printf '%-36s %-7s %6.2f s %8.1f MiB  exit %d  %s\n' "$(basename "$file" .pdf) ($(( $(stat -c %s "$file") / 1024 )) KiB)" \
      "$command" "$seconds" "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')" "$code" "$verdict"
  done
done
exit $failed
