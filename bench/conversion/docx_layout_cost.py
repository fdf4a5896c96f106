#!/usr/bin/env python3
"""What LibreOffice pays to lay out our PDF-to-Word files: six pages of R-intro
(its title, contents and first text pages; the contents pages hold about 1,700
word boxes each) converted by appprobe to-docx, then laid out and printed to PDF
by `soffice --headless --convert-to pdf`, against the form the writer used to
write: one anchored text box (a DrawingML shape) per box, every run with all of
its properties, no styles part. That form is rebuilt from the new package box by
box (same places, texts and run properties), so both sides come from one
conversion. Runs interleaved; reports the medians of wall and CPU time (soffice
and its children), their ratios (new / old), the document part's sizes, and how
many of the source's words come back in order (pdftotext of source and result,
longest common subsequence).

  bench/conversion/docx_layout_cost.py [APPPROBE] [RUNS] [PAGES]
      (default: build/release's appprobe, 3 runs, pages 1-6)
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MANUAL = "/usr/share/doc/r-doc-pdf/manual/R-intro.pdf"
PAGES = "1-6"
RPR_ORDER = ["w:rFonts", "w:b", "w:bCs", "w:i", "w:iCs", "w:color", "w:w", "w:sz", "w:szCs", "w14:textFill"]


def elements(rpr):
    """Tag -> element XML of a run-properties body."""
    out = {}
    for m in re.finditer(r"<(w14:textFill)>.*?</w14:textFill>|<(w:[A-Za-z]+)\b[^>]*/>", rpr):
        out[m.group(1) or m.group(2)] = m.group(0)
    return out


def full_properties(styles_xml):
    """Style id ('' for the default) -> the complete run properties it stands for."""
    default = elements(re.search(r"<w:rPrDefault><w:rPr>(.*?)</w:rPr>", styles_xml).group(1))
    result = {"": default}
    for sid, body in re.findall(r'<w:style w:type="character" w:styleId="([^"]+)">.*?<w:rPr>(.*?)</w:rPr></w:style>',
                                styles_xml):
        merged = dict(default)
        for tag, xml in elements(body).items():
            if xml.endswith('w:val="0"/>'):
                merged.pop(tag, None)
            else:
                merged[tag] = xml
        result[sid] = merged
    return {sid: "".join(props[t] for t in RPR_ORDER if t in props) for sid, props in result.items()}


def old_form(document_xml, styles_xml):
    """The package's document part in the writer's former form."""
    props = full_properties(styles_xml)
    head, body = document_xml.split("<w:body>", 1)
    head = head.replace("mc:Ignorable", 'xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" mc:Ignorable', 1)
    sect = body[body.index("<w:sectPr>"):]
    page_width = int(re.search(r'<w:pgSz w:w="(\d+)"', sect).group(1))
    paragraphs = re.findall(r"<w:p>.*?</w:p>", body[:body.index("<w:sectPr>")])
    out, boxes, drawing, page = [], [], 0, 0
    for p in paragraphs:
        frame = re.search(r'<w:framePr (?:w:w="(\d+)" )?w:h="(\d+)"[^>]* w:x="(\d+)" w:y="(\d+)"/>', p)
        if frame:
            h, x, y = (int(v) for v in frame.groups()[1:])
            # A frame as wide as its text: its last box may reach the page's edge.
            w = int(frame.group(1)) if frame.group(1) else page_width - x
            stops = [0] + [int(v) for v in re.findall(r'<w:tab w:val="left" w:pos="(\d+)"/>', p)]
            runs = re.findall(r"<w:r>(.*?)</w:r>", p[p.index("</w:pPr>"):])
            segments = [[]]
            for r in runs:
                # A run that starts with a tab starts the next box of the line.
                if re.sub(r"^<w:rPr>.*?</w:rPr>", "", r).startswith("<w:tab/>") and segments[-1]:
                    segments.append([])
                segments[-1].append(r)
            for i, seg in enumerate(segments):
                left = x + stops[min(i, len(stops) - 1)]
                right = x + (stops[i + 1] if i + 1 < len(stops) else w)
                boxes.append((left, y, max(right - left, 20), h, seg))
            continue
        # The page's own paragraph: its picture, then every box as an anchored text box.
        anchors = []
        for left, y, w, h, seg in boxes:
            drawing += 1
            text_runs = ""
            for r in seg:
                m = re.match(r'<w:rPr><w:rStyle w:val="([^"]+)"/></w:rPr>(.*)', r)
                sid, content = (m.group(1), m.group(2)) if m else ("", r)
                content = content.replace("<w:tab/>", "", 1) if content.startswith("<w:tab/>") else content
                content = re.sub(r"<w:t>", '<w:t xml:space="preserve">', content)
                text_runs += f"<w:r><w:rPr>{props[sid]}</w:rPr>{content}</w:r>"
            E = 635  # EMU per twip
            anchors.append(
                f'<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" '
                f'relativeHeight="{drawing + 2}" behindDoc="0" locked="0" layoutInCell="0" allowOverlap="1">'
                f'<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="page"><wp:posOffset>{left * E}</wp:posOffset>'
                f'</wp:positionH><wp:positionV relativeFrom="page"><wp:posOffset>{y * E}</wp:posOffset></wp:positionV>'
                f'<wp:extent cx="{w * E}" cy="{h * E}"/><wp:effectExtent l="0" t="0" r="0" b="0"/><wp:wrapNone/>'
                f'<wp:docPr id="{drawing}" name="PDF Quorvel {drawing}"/><wp:cNvGraphicFramePr/><a:graphic>'
                f'<a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape"><wps:wsp>'
                f'<wps:cNvSpPr txBox="1"/><wps:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{w * E}" cy="{h * E}"/>'
                f'</a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/><a:ln><a:noFill/></a:ln>'
                f'</wps:spPr><wps:txbx><w:txbxContent><w:p><w:pPr><w:spacing w:before="0" w:after="0"/></w:pPr>'
                f'{text_runs}</w:p></w:txbxContent></wps:txbx><wps:bodyPr rot="0" vertOverflow="overflow" '
                f'wrap="none" lIns="0" tIns="0" rIns="0" bIns="0" anchor="t"><a:noAutofit/></wps:bodyPr></wps:wsp>'
                f'</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>')
        picture = "".join(re.findall(r"<w:r><w:drawing>.*?</w:drawing></w:r>", p))
        out.append("<w:p><w:pPr>" + ("<w:pageBreakBefore/>" if page else "") +
                   '<w:spacing w:before="0" w:after="0" w:line="1" w:lineRule="exact"/></w:pPr>' +
                   picture + "".join(anchors) + "</w:p>")
        boxes, page = [], page + 1
    return head + "<w:body>" + "".join(out) + sect


def rewrite_package(new_path, old_path):
    with zipfile.ZipFile(new_path) as src, zipfile.ZipFile(old_path, "w", zipfile.ZIP_DEFLATED) as dst:
        styles = src.read("word/styles.xml").decode()
        for item in src.infolist():
            data = src.read(item.filename)
            if item.filename == "word/document.xml":
                data = old_form(data.decode(), styles).encode()
            elif item.filename == "word/styles.xml":
                continue
            elif item.filename in ("[Content_Types].xml", "word/_rels/document.xml.rels"):
                data = re.sub(rb'<Override PartName="/word/styles.xml"[^>]*/>|<Relationship Id="rIdQuorvelStyles"[^>]*/>',
                              b"", data)
            dst.writestr(item, data,
                         compress_type=zipfile.ZIP_STORED if item.filename.endswith(".png") else zipfile.ZIP_DEFLATED)


def words(pdf, first=None, last=None):
    args = ["pdftotext"] + (["-f", str(first), "-l", str(last)] if first else []) + [pdf, "-"]
    return subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()


def in_order(source, result):
    """Share of the source's words that come back in order (longest common subsequence)."""
    previous = [0] * (len(result) + 1)
    for a in source:
        current = [0] * (len(result) + 1)
        for j, b in enumerate(result):
            current[j + 1] = previous[j] + 1 if a == b else max(previous[j + 1], current[j])
        previous = current
    return previous[-1] / max(len(source), 1)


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
    pages = sys.argv[3] if len(sys.argv) > 3 else PAGES
    work = tempfile.mkdtemp()
    try:
        pdf = os.path.join(work, "manual.pdf")
        subprocess.run(["qpdf", "--empty", "--pages", MANUAL, pages, "--", pdf], check=True)
        new = os.path.join(work, "new.docx")
        old = os.path.join(work, "old.docx")
        subprocess.run([probe, "to-docx", pdf, new], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        rewrite_package(new, old)
        for name in (new, old):
            with zipfile.ZipFile(name) as z:
                print(f"{os.path.basename(name)}: document part {z.getinfo('word/document.xml').file_size} bytes")
        profile = "file://" + os.path.join(work, "profile")
        subprocess.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--terminate_after_init"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        samples = {"new": [], "old": []}
        for _ in range(runs):
            for side, path in (("new", new), ("old", old)):
                outdir = os.path.join(work, side)
                shutil.rmtree(outdir, ignore_errors=True)
                samples[side].append(timed(["soffice", f"-env:UserInstallation={profile}", "--headless",
                                            "--convert-to", "pdf", "--outdir", outdir, path]))
        medians = {}
        for side, values in samples.items():
            wall = statistics.median(v[0] for v in values)
            cpu = statistics.median(v[1] for v in values)
            medians[side] = (wall, cpu)
            print(f"{side}: median {wall:.1f} s, cpu {cpu:.1f} s ({runs} runs)")
        print(f"time ratio (new / old): {medians['new'][0] / medians['old'][0]:.3f}")
        print(f"cpu time ratio (new / old): {medians['new'][1] / medians['old'][1]:.3f}")
        source = words(pdf)
        for side in ("new", "old"):
            result = words(os.path.join(work, side, side + ".pdf"))
            print(f"{side}: {len(result)} of {len(source)} words, {100 * in_order(source, result):.2f} % in order")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
