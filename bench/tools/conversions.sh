#!/usr/bin/env bash
# The conversions' bars, each side run interleaved with its peer (ratio of medians):
#  - appprobe to-images (PNG, scale 2) against pdftoppm -r 144 -png, on the first 100
#    pages of a 1,158-page manual;
#  - appprobe images-to-pdf against img2pdf on 50 camera-sized JPEGs (12 megapixels,
#    made once by ImageMagick), with the two output sizes.
#   bench/tools/conversions.sh [APPPROBE]   (default: build/release's)
# Build the probe with: cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
#   -DQUORVEL_TESTS=OFF && cmake --build build/release --target appprobe
# Fixtures and outputs go to $BENCH_DATA (default build/bench-data).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
probe=${1:-$root/build/release/tools/appprobe/appprobe}
data=${BENCH_DATA:-$root/build/bench-data}
runs=${RUNS:-5}
export QT_QPA_PLATFORM=offscreen
mkdir -p "$data"

manual="$data/octave-100.pdf"
[[ -f "$manual" ]] || qpdf --empty --pages /usr/share/doc/octave/octave.pdf 1-100 -- "$manual"

photos="$data/photos"
if [[ ! -f "$photos/foto-50.jpg" ]]; then
  mkdir -p "$photos"
  # One plasma picture (smooth colour and fine detail, as a photo has), shifted for
  # each file so that no two are alike.
  convert -seed 7 -size 4032x3024 plasma:fractal "$data/plasma.png"
  seq 1 50 | xargs -P "$(nproc)" -I{} sh -c \
    'convert "$1/plasma.png" -roll +$(( $2 * 61 ))+$(( $2 * 37 )) -sampling-factor 2x2 -quality 92 "$1/photos/foto-$2.jpg"' _ "$data" {}
fi
list=$(ls "$photos"/foto-*.jpg | sort -V | tr '\n' ' ')

echo "== 100 pages to PNG at 144 dpi: appprobe to-images vs pdftoppm"
python3 "$root/bench/tools/compare.py" --runs "$runs" \
  "rm -f '$data/pages.zip' && '$probe' to-images '$manual' '$data/pages.zip' --format png" \
  "rm -rf '$data/ppm' && mkdir '$data/ppm' && pdftoppm -r 144 -png '$manual' '$data/ppm/p'"

echo "== 50 camera JPEGs to PDF: appprobe images-to-pdf vs img2pdf"
python3 "$root/bench/tools/compare.py" --runs "$runs" \
  "rm -f '$data/ours.pdf' && '$probe' images-to-pdf '$data/ours.pdf' $list" \
  "img2pdf --output '$data/theirs.pdf' $list"
ours=$(stat -c %s "$data/ours.pdf")
theirs=$(stat -c %s "$data/theirs.pdf")
echo "output size: ours $ours bytes, theirs $theirs bytes, ratio $(python3 -c "print(f'{$ours / $theirs:.4f}')")"
