#!/usr/bin/env bash
# Recovery stays linear in the file size: rebuilds files of 1x, 2x and 4x the
# objects (no usable cross-reference) and prints the time per megabyte of each;
# then the same for crafted files of 10,000, 20,000 and 40,000 objects that each
# open a value only the end of the file closes (streams without "endstream",
# unterminated strings), where each parse used to read the rest of the file.
#   bench/pdf_objects/recovery.sh [PDFPROBE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/pdfprobe/pdfprobe}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
qpdf --object-streams=disable --stream-data=preserve /usr/share/R/doc/manual/fullrefman.pdf "$work/base.pdf"
python3 - "$work" <<'PY'
import re, sys
work = sys.argv[1]
data = open(f'{work}/base.pdf', 'rb').read()
body_end = data.rindex(b'\nxref')
header, body = data[:9], data[9:body_end]
count = max(int(n) for n in re.findall(rb'\n(\d+) 0 obj', body))
for factor in (1, 2, 4):
    out = [header]
    for k in range(factor):
        # Each copy renumbers its objects, so the file really holds more of them.
        shift = k * count
        out.append(re.sub(rb'(\d+) 0 (obj|R)', lambda m: b'%d 0 %s' % (int(m.group(1)) + shift, m.group(2)), body))
    out.append(b'\n%%EOF\n')
    open(f'{work}/x{factor}.pdf', 'wb').write(b''.join(out))
for factor in (1, 2, 4):
    count = 10000 * factor
    streams = [b'%PDF-1.4\n']
    strings = [b'%PDF-1.4\n']
    for i in range(1, count + 1):
        streams.append(b'%d 0 obj\n<< /Length 999999 >>\nstream\n some data\nendobj\n' % i)
        strings.append(b'%d 0 obj\n(unterminated some data\nendobj\n' % i)
    open(f'{work}/streams-x{factor}.pdf', 'wb').write(b''.join(streams) + b'endstream\n')
    open(f'{work}/strings-x{factor}.pdf', 'wb').write(b''.join(strings) + b')' * count + b'\n')
PY
for name in x streams-x strings-x; do
for f in 1 2 4; do
  file="$work/$name$f.pdf"
  size=$(stat -c %s "$file")
  best=999999
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$probe" info "$file" >/dev/null
    end=$(date +%s%N)
    ms=$(( (end - start) / 1000000 ))
    (( ms < best )) && best=$ms
  done
  echo "$name$f: $((size / 1024)) KiB, recovery + info $best ms, $(( best * 1048576 / size )) ms per MiB"
done
done
