#!/usr/bin/env bash
# Orphan widgets below one deep /Parent chain of titled dictionaries
# (bench/pdf_objects/crafted.py deep-orphans N DEPTH) through pdfprobe info, walk
# and fields: each run must end within 1 s. Prints wall time, CPU time, peak
# memory and output size per run, the median of ROUNDS rounds (default 5), and
# the runs past the limit.
#   bench/pdf_model/deep_fields.sh [PDFPROBE] [ROUNDS]   (default: build/release's)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/pdfprobe/pdfprobe}
rounds=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
failed=0
for shape in "2000 2000" "5000 5000"; do
  read -r count depth <<<"$shape"
  file=$work/deep-orphans-$count-$depth.pdf
  python3 "$root/bench/pdf_objects/crafted.py" deep-orphans "$count" "$depth" "$file"
  for command in info walk fields; do
    : >"$work/samples"
    for ((round = 0; round < rounds; round++)); do
      # A run past the limit is stopped at 20 s, so that a slow case still reports.
      /usr/bin/time -f '%e %U %S %M' -o "$work/usage" timeout 20 "$probe" "$command" "$file" >"$work/out" 2>/dev/null
      code=$?
      read -r seconds user system kilobytes < <(tail -1 "$work/usage")
      echo "$seconds $(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }') $kilobytes $(stat -c %s "$work/out") $code" \
        >>"$work/samples"
    done
    # Medians per column.
    read -r seconds cpu kilobytes bytes code < <(python3 -c '
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
print(*[statistics.median(float(r[i]) for r in rows) for i in range(4)], max(int(r[4]) for r in rows))' "$work/samples")
    verdict=ok
    if awk -v s="$seconds" -v c="$code" 'BEGIN { exit !(s > 1 || c > 3) }'; then verdict=FAILED; failed=1; fi
    printf '%5d widgets, depth %5d  %-7s %6.2f s wall %6.2f s cpu %7.1f MiB %9d bytes out  exit %d  %s\n' \
      "$count" "$depth" "$command" "$seconds" "$cpu" "$(awk -v k="$kilobytes" 'BEGIN { print k / 1024 }')" \
      "${bytes%.*}" "$code" "$verdict"
  done
done
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $failed
