#!/usr/bin/env python3
"""Checks the glyph names that the fonts of real PDFs use against pdftotext.

For every PDF under /usr/share/doc (links followed), or the files given:
  - the glyph names its fonts name: the /Differences arrays of their encodings and
    the "dup CODE /NAME put" entries of embedded Type 1 programs (qpdf decodes the
    streams first);
  - what each name reads as here (pdfprobe glyph-names); names that read as
    nothing are listed;
  - the characters of the whole text as this system reads it (appprobe words)
    against pdftotext's, counted per character without white space: characters
    that one side has more often than the other are listed with both counts.

  scripts/glyph_names_against_pdftotext.py BUILD_DIR [PDF...]
"""
import collections
import os
import re
import subprocess
import sys
import tempfile


def pdfs(args):
    if args:
        return args
    found = []
    for folder, _, files in os.walk("/usr/share/doc", followlinks=True):
        found += [os.path.join(folder, f) for f in files if f.endswith(".pdf")]
    return sorted(found)


def glyph_names(pdf):
    with tempfile.NamedTemporaryFile(suffix=".pdf") as plain:
        subprocess.run(["qpdf", "--qdf", "--object-streams=disable", pdf, plain.name],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = open(plain.name, "rb").read()
    names = set()
    for array in re.findall(rb"/Differences\s*\[(.*?)\]", data, re.S):
        names.update(n.decode("latin-1") for n in re.findall(rb"/([^\s/\[\]()<>{}%]+)", array))
    names.update(n.decode("latin-1") for n in re.findall(rb"dup\s+\d+\s*/([^\s/\[\]()<>{}%]+)\s+put", data))
    names.discard(".notdef")
    return names


def mapping(pdfprobe, names):
    result = {}
    names = sorted(names)
    for start in range(0, len(names), 500):
        out = subprocess.run([pdfprobe, "glyph-names"] + names[start:start + 500], capture_output=True, text=True,
                             check=True).stdout
        for line in out.splitlines():
            name, *values = line.split(" ")
            result[name] = None if values == ["none"] else "".join(chr(int(v, 16)) for v in values)
    return result


def characters(text):
    return collections.Counter(c for c in text if not c.isspace())


def ours(appprobe, pdf):
    out = subprocess.run([appprobe, "words", pdf, "all"], capture_output=True, text=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    return "".join(line.split(" ", 6)[6] for line in out.splitlines() if line.startswith("word "))


def main():
    build = sys.argv[1]
    pdfprobe = os.path.join(build, "tools/pdfprobe/pdfprobe")
    appprobe = os.path.join(build, "tools/appprobe/appprobe")
    all_names = set()
    for pdf in pdfs(sys.argv[2:]):
        names = glyph_names(pdf)
        all_names |= names
        known = mapping(pdfprobe, names)
        unknown = sorted(n for n, v in known.items() if v is None)
        theirs = characters(subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True).stdout)
        mine = characters(ours(appprobe, pdf))
        differing = sorted(((c, mine[c], theirs[c]) for c in set(mine) | set(theirs) if mine[c] != theirs[c]),
                           key=lambda d: -abs(d[1] - d[2]))
        total = sum(theirs.values())
        off = sum(abs(m - t) for _, m, t in differing)
        print(f"{os.path.relpath(pdf, '/usr/share/doc')}: {len(names)} glyph names, {len(unknown)} unknown"
              f"{' (' + ' '.join(unknown[:20]) + ')' if unknown else ''}; characters ours {sum(mine.values())}"
              f" pdftotext {total}, {off} counted differently; U+FFFD {mine.get(chr(0xFFFD), 0)}")
        for c, m, t in differing[:8]:
            print(f"    U+{ord(c):04X} {c!r}: ours {m}, pdftotext {t}")
    known = mapping(pdfprobe, all_names)
    print(f"all files: {len(all_names)} distinct glyph names, "
          f"{sum(v is None for v in known.values())} without text: "
          f"{' '.join(sorted(n for n, v in known.items() if v is None))}")


if __name__ == "__main__":
    main()
