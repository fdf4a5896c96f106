#!/usr/bin/env python3
"""Sizes of the font pass's subset programs against hb-subset's for the same glyphs.

  bench/pdf_editing/font_subset_size.py [PDFPROBE]   (default: build/release's)

For each font (Debian's DejaVu Sans, Liberation Serif and the CFF-flavoured Nimbus
Sans) and each text (a short multilingual sample and the first pages of R's
"An Introduction to R"), `pdfprobe embed-font` writes a page of the text with the
whole program embedded and `pdfprobe subset-fonts` subsets it. The glyph ids the
page shows (plus glyph 0) then go to `hb-subset --retain-gids --notdef-outline
--layout-features=''` (glyph ids kept, as the PDF content needs them; no layout
closure, so both keep exactly the same glyphs). Reported: both programs' sizes,
raw and compressed with zlib at level 6 as the pass stores them, and the ratio.
The bar: ours within 10% of hb-subset's (ratio at most 1.10).
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import zlib

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
probe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build/release/tools/pdfprobe/pdfprobe")

FONTS = [
    ("DejaVu Sans (TrueType)", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"),
    ("Liberation Serif (TrueType)", "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf"),
    ("Nimbus Sans (OpenType CFF)", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf"),
]
SAMPLE = ("Lorem ipsum dolor sit amet, consectetur adipiscing elit.\n"
          "The quick brown fox jumps over the lazy dog. 0123456789\n"
          "Grüße Ωμέγα ¿Qué tal? ação — «fin»")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True).stdout


def r_intro_text():
    path = "/usr/share/R/doc/manual/R-intro.pdf"
    if not os.path.exists(path):
        return None
    text = run("pdftotext", "-f", "1", "-l", "6", "-enc", "UTF-8", path, "-").decode("utf-8")
    lines = [line for line in text.splitlines() if line.strip()]
    return "\n".join(lines[:120])


def font_file_number(path):
    """The object number of the one embedded font program (subset-fonts compacts)."""
    objects = json.loads(run("qpdf", "--json=2", "--json-key=qpdf", path))["qpdf"][1]
    for value in objects.values():
        d = value.get("value") if isinstance(value, dict) else None
        for key in ("/FontFile2", "/FontFile3"):
            if isinstance(d, dict) and key in d:
                return int(d[key].split()[0])
    raise SystemExit("no font program in " + path)


def measure(font, text, work):
    original = os.path.join(work, "original.pdf")
    subset = os.path.join(work, "subset.pdf")
    run(probe, "embed-font", font, text, original)
    run(probe, "subset-fonts", original, subset)
    # embed-font writes the catalog, page tree, page and content as objects 1 to 4.
    content = run(probe, "stream", original, "4").decode("latin-1")
    glyphs = {0}
    for hexes in re.findall(r"<([0-9a-f]*)> Tj", content):
        glyphs.update(int(hexes[i:i + 4], 16) for i in range(0, len(hexes), 4))
    ours = run(probe, "stream", subset, str(font_file_number(subset)))
    hb_out = os.path.join(work, "hb.bin")
    run("hb-subset", font, "--gids=" + ",".join(map(str, sorted(glyphs))), "--retain-gids", "--notdef-outline",
        "--layout-features=", "-o", hb_out)
    theirs = open(hb_out, "rb").read()
    return len(glyphs), len(ours), len(theirs), len(zlib.compress(ours, 6)), len(zlib.compress(theirs, 6))


def main():
    texts = [("sample", SAMPLE)]
    intro = r_intro_text()
    if intro:
        texts.append(("R-intro p1-6", intro))
    worst = 0.0
    print(f"{'font':30} {'text':14} {'glyphs':>6} {'ours':>8} {'hb':>8} {'ratio':>6} "
          f"{'ours.z':>8} {'hb.z':>8} {'ratio':>6}")
    with tempfile.TemporaryDirectory() as work:
        for label, font in FONTS:
            for text_label, text in texts:
                n, ours, hb, ours_z, hb_z = measure(font, text, work)
                raw, packed = ours / hb, ours_z / hb_z
                worst = max(worst, raw, packed)
                print(f"{label:30} {text_label:14} {n:6} {ours:8} {hb:8} {raw:6.3f} {ours_z:8} {hb_z:8} {packed:6.3f}")
    print(f"worst ratio: {worst:.3f} (bar: at most 1.100)")
    return 0 if worst <= 1.10 else 1


if __name__ == "__main__":
    sys.exit(main())
