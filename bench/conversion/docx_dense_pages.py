#!/usr/bin/env python3
"""PDF to Word on dense pages of installed manuals, read back by LibreOffice: for
each manual, its pages converted by appprobe to-docx (ours) and by LibreOffice's
own PDF import writing DOCX (theirs), then each DOCX laid out and printed to PDF by
`soffice --headless --convert-to pdf`, the two sides interleaved in one run.
Reports per manual and side: the median wall and CPU time of that layout (soffice
and its children) with the ratio ours / theirs, and how many of the source's words
come back in order: over the whole text (pdftotext of source and print, longest
common subsequence) and line by line (each source line's words looked for, in
order, among the printed words at the same height of the same page).

  bench/conversion/docx_dense_pages.py [APPPROBE] [RUNS]
      (default: build/release's appprobe, 3 runs)
"""
import html
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# Justified text, a colour-management guide, C++ declarations in a typewriter face,
# function reference listings, a three-column reference card.
MANUALS = [
    ("R-FAQ", "/usr/share/R/doc/manual/R-FAQ.pdf", "20-23"),
    ("GS9_Color_Management", "/usr/share/doc/ghostscript/GS9_Color_Management.pdf", "5-8"),
    ("liboctave", "/usr/share/doc/octave/liboctave.pdf", "30-33"),
    ("libtasn1", "/usr/share/doc/libtasn1-doc/libtasn1.pdf", "20-22"),
    ("refcard-a4", "/usr/share/doc/octave/refcard-a4.pdf", "1"),
]
WORD = re.compile(r'<word xMin="([-\d.]+)" yMin="([-\d.]+)" xMax="([-\d.]+)" yMax="([-\d.]+)">(.*?)</word>')


def page_count(pdf):
    out = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True).stdout
    match = re.search(r"^Pages:\s+(\d+)", out, re.M)
    return int(match.group(1)) if match else 0


def words(pdf):
    return subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, check=True).stdout.split()


def placed_lines(pdf, page):
    """The page's lines (pdftotext -bbox-layout), each a list of (text, top, bottom, left)."""
    out = subprocess.run(["pdftotext", "-bbox-layout", "-f", str(page), "-l", str(page), pdf, "-"],
                         capture_output=True, text=True, check=True).stdout
    return [[(html.unescape(t), float(y0), float(y1), float(x0)) for x0, y0, _, y1, t in WORD.findall(line)]
            for line in re.findall(r"<line [^>]*>(.*?)</line>", out, re.S)]


def in_order(source, result):
    """How many of the source's words come back in order (longest common subsequence)."""
    previous = [0] * (len(result) + 1)
    for a in source:
        current = [0] * (len(result) + 1)
        for j, b in enumerate(result):
            current[j + 1] = previous[j] + 1 if a == b else max(previous[j + 1], current[j])
        previous = current
    return previous[-1]


def line_by_line(source, printed):
    """(words found, words, whole lines, lines) of the source's lines in the print."""
    found = total = whole = lines = 0
    pages = page_count(printed)
    for page in range(1, page_count(source) + 1):
        printed_words = [w for line in placed_lines(printed, page) for w in line] if page <= pages else []
        for line in placed_lines(source, page):
            top = min(w[1] for w in line)
            bottom = max(w[2] for w in line)
            slack = (bottom - top) / 2
            band = sorted((w for w in printed_words if top - slack <= (w[1] + w[2]) / 2 <= bottom + slack),
                          key=lambda w: w[3])
            n = in_order([w[0] for w in line], [w[0] for w in band])
            found, total, lines = found + n, total + len(line), lines + 1
            whole += n == len(line)
    return found, total, whole, lines


def timed(command):
    start = time.perf_counter()
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return time.perf_counter() - start, usage.ru_utime + usage.ru_stime


def main():
    probe = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/release/tools/appprobe/appprobe")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    work = tempfile.mkdtemp()
    try:
        profile = "file://" + os.path.join(work, "profile")
        office = ["soffice", f"-env:UserInstallation={profile}", "--headless"]
        subprocess.run(office + ["--terminate_after_init"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        print("manual\tpages\tside\tlayout s\tcpu s\twords in order\tline by line\twhole lines")
        ratios = []
        for name, manual, pages in MANUALS:
            if not os.path.exists(manual):
                print(f"{name}\t-\tnot installed ({manual})")
                continue
            folder = os.path.join(work, name)
            os.makedirs(folder)
            pdf = os.path.join(folder, name + ".pdf")
            subprocess.run(["qpdf", "--empty", "--pages", manual, pages, "--", pdf], check=True)
            docx = {"ours": os.path.join(folder, "ours", name + ".docx"),
                    "theirs": os.path.join(folder, "theirs", name + ".docx")}
            os.makedirs(os.path.dirname(docx["ours"]))
            subprocess.run([probe, "to-docx", pdf, docx["ours"]], check=True, stdout=subprocess.DEVNULL,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
            subprocess.run(office + ["--infilter=writer_pdf_import", "--convert-to", "docx", "--outdir",
                                     os.path.dirname(docx["theirs"]), pdf],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            samples = {"ours": [], "theirs": []}
            for _ in range(runs):
                for side in ("ours", "theirs"):
                    outdir = os.path.join(folder, side, "printed")
                    shutil.rmtree(outdir, ignore_errors=True)
                    samples[side].append(timed(office + ["--convert-to", "pdf", "--outdir", outdir, docx[side]]))
            source = words(pdf)
            medians = {}
            for side in ("ours", "theirs"):
                wall = statistics.median(v[0] for v in samples[side])
                cpu = statistics.median(v[1] for v in samples[side])
                medians[side] = wall
                printed = os.path.join(folder, side, "printed", name + ".pdf")
                whole_text = 100 * in_order(source, words(printed)) / max(len(source), 1)
                found, total, whole, lines = line_by_line(pdf, printed)
                print(f"{name}\t{pages}\t{side}\t{wall:.1f}\t{cpu:.1f}\t{whole_text:.1f} %\t"
                      f"{100 * found / max(total, 1):.1f} % of {total}\t{whole} of {lines}")
            ratios.append(medians["ours"] / medians["theirs"])
            print(f"{name}\tlayout time ratio (ours / theirs): {ratios[-1]:.3f}")
        if ratios:
            print(f"median layout time ratio (ours / theirs) over {len(ratios)} manuals: {statistics.median(ratios):.3f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
