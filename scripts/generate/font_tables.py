#!/usr/bin/env python3
"""Writes pdf_model/fonts/font_tables_generated.cpp: the glyph names of the
single-byte base encodings, the ZapfDingbats encoding, the advance widths of
the standard Latin faces in WinAnsiEncoding order and the whole Adobe Glyph List
(glyph name to Unicode, sorted by name).

Sources (Debian packages listed in scripts/setup.sh):
  fonts-urw-base35  AFM metrics of the 35 base fonts (metric-compatible faces)
  aglfn             the glyph lists (names for Unicode values, ZapfDingbats names)

Usage: scripts/generate/font_tables.py [OUTPUT]   (default: the file in the tree)
"""
import os
import sys

AFM_DIR = "/usr/share/fonts/type1/urw-base35"
AGL_DIR = "/usr/share/aglfn"

# Face -> AFM file of its metric-compatible URW face. Order is the order of the
# width tables in the C++ source.
FACES = [
    ("Helvetica", "NimbusSans-Regular"),
    ("Helvetica-Bold", "NimbusSans-Bold"),
    ("Times-Roman", "NimbusRoman-Regular"),
    ("Times-Bold", "NimbusRoman-Bold"),
    ("Times-Italic", "NimbusRoman-Italic"),
    ("Times-BoldItalic", "NimbusRoman-BoldItalic"),
]

# Width of the codes that WinAnsiEncoding leaves without a glyph (the bullet's).
NO_GLYPH_WIDTH = 350

# Times-Roman and Times-Italic measure code 39 with quoteright's width in this
# system's tables (the other faces use quotesingle's); layouts measured with the
# tables must not shift, so the generator keeps that.
WIDTH_OVERRIDES = {
    ("Times-Roman", 39): "quoteright",
    ("Times-Italic", 39): "quoteright",
}


def read_afm(name):
    """(code -> glyph name in the font's own encoding, glyph name -> width)."""
    by_code, widths = {}, {}
    with open(os.path.join(AFM_DIR, name + ".afm"), encoding="latin-1") as f:
        in_metrics = False
        for line in f:
            if line.startswith("StartCharMetrics"):
                in_metrics = True
                continue
            if line.startswith("EndCharMetrics"):
                break
            if not in_metrics:
                continue
            fields = {}
            for part in line.split(";"):
                words = part.split()
                if len(words) >= 2:
                    fields[words[0]] = words[1]
            code, glyph, wx = int(fields["C"]), fields.get("N"), fields.get("WX")
            if glyph is None or wx is None:
                continue
            widths.setdefault(glyph, int(round(float(wx))))
            if code >= 0:
                by_code[code] = glyph
    return by_code, widths


def read_glyph_lists():
    """Unicode value -> preferred glyph name (AGLFN first, then the full AGL)."""
    names = {}
    with open(os.path.join(AGL_DIR, "aglfn.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            value, glyph = line.split(";")[:2]
            names.setdefault(int(value, 16), glyph)
    with open(os.path.join(AGL_DIR, "glyphlist.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            glyph, values = line.strip().split(";")
            parts = values.split()
            if len(parts) == 1:
                names.setdefault(int(parts[0], 16), glyph)
    return names


def read_zapf_list():
    out = {}
    with open(os.path.join(AGL_DIR, "zapfdingbats.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            glyph, value = line.strip().split(";")
            out[glyph] = int(value, 16)
    return out


def read_full_glyph_list():
    """(glyph name, Unicode values) of every entry of the Adobe Glyph List, sorted
    by name in byte order; a name listed twice keeps its first values."""
    entries = {}
    with open(os.path.join(AGL_DIR, "glyphlist.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            glyph, values = line.strip().split(";")
            parts = [int(v, 16) for v in values.split()]
            if any(v > 0xFFFF or 0xD800 <= v <= 0xDFFF for v in parts):
                sys.exit(f"glyphlist.txt: {glyph} is outside the basic plane")
            entries.setdefault(glyph, parts)
    return sorted(entries.items(), key=lambda item: item[0].encode("ascii"))


def names_from_codepage(codec, unicode_names, overrides):
    table = [""] * 256
    for code in range(32, 256):
        if code in overrides:
            table[code] = overrides[code]
            continue
        try:
            ch = bytes([code]).decode(codec)
        except UnicodeDecodeError:
            continue
        table[code] = unicode_names.get(ord(ch), "")
    return table


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "pdf_model", "fonts",
        "font_tables_generated.cpp")
    unicode_names = read_glyph_lists()

    # WinAnsiEncoding is Windows code page 1252 by glyph name; the PDF standard names
    # the no-break space "space" and the soft hyphen "hyphen".
    win_ansi = names_from_codepage("cp1252", unicode_names, {160: "space", 173: "hyphen"})
    win_ansi[127] = ""

    # StandardEncoding: the encoding vector of the standard Latin AFMs, upper half.
    standard_codes, _ = read_afm("NimbusSans-Regular")
    standard = [""] * 256
    for code in range(161, 252):
        standard[code] = standard_codes.get(code, "")

    # MacRomanEncoding: Mac OS Roman by glyph name, as the PDF standard names it:
    # currency (not Euro) at 0xDB, the no-break space named space, no Apple logo.
    # The mathematical signs that the PDF standard leaves out (notequal, Omega, ...)
    # are kept: files in the wild use them, and their text is plain.
    mac_roman = names_from_codepage("mac_roman", unicode_names,
                                    {0xBD: "Omega", 0xCA: "space", 0xDB: "currency", 0xF0: ""})
    mac_roman[127] = ""

    # Symbol: the built-in encoding of the Symbol AFM (the Apple logo at 128 is not
    # part of the font's PDF encoding).
    symbol_codes, _ = read_afm("StandardSymbolsPS")
    symbol = [""] * 256
    for code, glyph in symbol_codes.items():
        if 32 <= code <= 255 and code != 128:
            symbol[code] = glyph

    # ZapfDingbats: the dingbat AFM's built-in encoding through the ZapfDingbats list.
    zapf_codes, _ = read_afm("D050000L")
    zapf_list = read_zapf_list()
    zapf = [0] * 256
    for code, glyph in zapf_codes.items():
        if 0 <= code <= 255 and glyph in zapf_list:
            zapf[code] = zapf_list[glyph]

    widths = []
    for face, afm in FACES:
        _, face_widths = read_afm(afm)
        row = []
        for code in range(32, 256):
            glyph = WIDTH_OVERRIDES.get((face, code), win_ansi[code])
            if not glyph:
                row.append(NO_GLYPH_WIDTH)
            elif glyph in face_widths:
                row.append(face_widths[glyph])
            else:
                sys.exit(f"{afm}.afm has no width for {glyph} (code {code})")
        widths.append((face, row))

    def names_array(name, table):
        lines = [f"const std::array<std::string_view, 256> {name} = {{"]
        for start in range(0, 256, 8):
            lines.append("    " + " ".join(f'"{g}",' for g in table[start:start + 8]))
        lines.append("};")
        return "\n".join(lines)

    parts = [
        "// Generated by scripts/generate/font_tables.py from the AFM metrics of",
        "// fonts-urw-base35 and the glyph lists of aglfn. Do not edit by hand.",
        "",
        '#include "pdf_model/fonts/font_tables.h"',
        "",
        "namespace pdf::font_tables {",
        "",
        names_array("kWinAnsiNames", win_ansi),
        "",
        names_array("kStandardNames", standard),
        "",
        names_array("kMacRomanNames", mac_roman),
        "",
        names_array("kSymbolNames", symbol),
        "",
        "const std::array<char16_t, 256> kZapfDingbatsUnicode = {",
    ]
    for start in range(0, 256, 8):
        parts.append("    " + " ".join(f"0x{v:04X}," for v in zapf[start:start + 8]))
    parts.append("};")
    parts.append("")
    parts.append("// Advance widths for the codes 32 to 255 in WinAnsiEncoding order.")
    parts.append("const std::array<std::array<std::uint16_t, 224>, 6> kStandardWidths = {{")
    for face, row in widths:
        parts.append(f"    // {face}")
        parts.append("    {{")
        for start in range(0, 224, 16):
            parts.append("        " + " ".join(f"{w}," for w in row[start:start + 16]))
        parts.append("    }},")
    parts.append("}};")
    parts.append("")
    glyph_list = read_full_glyph_list()
    parts.append("// The Adobe Glyph List, sorted by name in byte order.")
    parts.append(f"const std::array<GlyphListEntry, {len(glyph_list)}> kGlyphList = {{{{")
    for glyph, values in glyph_list:
        text = "".join(f"\\x{v:04X}" for v in values)
        parts.append(f'    {{"{glyph}", u"{text}"}},')
    parts.append("}};")
    parts.append("")
    parts.append("}  // namespace pdf::font_tables")
    parts.append("")
    text = "\n".join(parts)
    with open(out_path, "w", encoding="ascii") as f:
        f.write(text)


if __name__ == "__main__":
    main()
