#!/usr/bin/env python3
"""Writes crafted hostile files of a chosen scale into a folder.

  crafted.py SCALE OUTDIR
  crafted.py deep-orphans N DEPTH OUTFILE

SCALE multiplies the counts (objects, rows, kids, chain length): 1 makes the
small seeds kept in fuzz/corpus, 40 or more makes files of the size reviewers
try. The second form writes one file of the deep-orphans shape at any size.
Each file is damaged or amplifying in one way:

  streams-without-endstream   objects whose streams only the end of the file ends
  unterminated-strings        objects whose strings only the end of the file closes
  xref-rows                   a tiny cross-reference stream that inflates to millions
                              of rows, ten sections chained by /Prev
  overflowing-offsets         startxref, /Prev, /XRefStm and entry offsets near 2^63
                              after junk before the header
  odd-generations             generations 100000 and -5, a stray header far past
                              the other numbers
  flate-without-checksum      page content whose zlib data lacks its Adler-32
  repeated-fields             one field with many kids, listed many times in /Fields
  parent-chain                orphan widgets under a long /Parent chain
  parent-cycle                the same chain closed into a cycle
  deep-orphans                N titled orphan widgets whose /Parent is the bottom of
                              one DEPTH-long chain of titled dictionaries, the top
                              giving /FT and /Ff (N = DEPTH = 10 x SCALE)
"""
import os
import sys
import zlib


def classic(objects, trailer, prefix=b''):
    """objects: list of (number, generation, body bytes). A file with a table."""
    out = bytearray(prefix + b'%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')
    offsets = {}
    for number, generation, body in objects:
        offsets[number] = (len(out) - len(prefix), generation)
        out += b'%d %d obj\n' % (number, generation) + body + b'\nendobj\n'
    largest = max(offsets)
    xref = len(out) - len(prefix)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (largest + 1)
    for n in range(1, largest + 1):
        if n in offsets:
            out += b'%010d %05d n \n' % (offsets[n][0], max(0, min(offsets[n][1], 65535)))
        else:
            out += b'0000000000 00000 f \n'
    out += b'trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n' % (largest + 1, trailer, xref)
    return bytes(out)


def stream(entries, data):
    return b'<< /Length %d %s >>\nstream\n' % (len(data), entries) + data + b'\nendstream'


def page_tree(annots=b''):
    return [(1, 0, b'<< /Type /Catalog /Pages 2 0 R >>'),
            (2, 0, b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>'),
            (3, 0, b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Annots [' + annots + b'] >>')]


def running_to_the_end(count, opening, closing):
    out = [b'%PDF-1.4\n']
    for i in range(1, count + 1):
        out.append(b'%d 0 obj\n%s some data\nendobj\n' % (i, opening))
    out.append(closing * count + b'\n')
    return b''.join(out)


def xref_rows(scale):
    rows = 200_000 * scale
    out = bytearray(b'%PDF-1.5\n')
    catalog = len(out)
    out += b'1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n'
    pages = len(out)
    out += b'2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n'
    previous = None
    data = zlib.compress(b'\x00' * rows, 9)
    for k in range(10):
        at = len(out)
        prev = b' /Prev %d' % previous if previous is not None else b''
        index = b' /Index [0 1 1 2 3 %d]' % (rows - 3) if k == 9 else b''
        body = stream(b'/Type /XRef /W [1 0 0] /Size 8388607 /Root 1 0 R /Filter /FlateDecode' + prev + index, data)
        out += b'%d 0 obj\n' % (10 + k) + body + b'\nendobj\n'
        previous = at
    # The last section lists the catalog and the page tree as in use.
    return bytes(out) + b'startxref\n%d\n%%%%EOF\n' % previous, catalog, pages


def overflowing_offsets():
    near = 9223372036854775800
    objects = [(1, 0, b'<< /Type /Catalog /Pages 2 0 R >>'), (2, 0, b'<< /Type /Pages /Kids [] /Count 0 >>')]
    text = classic(objects, b'/Root 1 0 R /Prev %d /XRefStm %d' % (near, near + 6), prefix=b'junk before\n')
    variants = [text, text.replace(b'startxref\n', b'startxref\n9223372036854775807\n%')]
    # A cross-reference stream with 8-byte offsets near the limit.
    rows = b''.join(bytes([1]) + (near + i).to_bytes(8, 'big') + b'\x00\x00' for i in range(4))
    xs = b'junk\n%PDF-1.5\n' + b'5 0 obj\n' + stream(b'/Type /XRef /W [1 8 2] /Size 4 /Root 1 0 R', rows) + \
         b'\nendobj\nstartxref\n5\n%%EOF\n'
    return variants + [xs]


def odd_generations(scale):
    objects = page_tree() + [(4, 100000, b'(large generation)'), (5, -5, b'(negative generation)')]
    text = classic(objects, b'/Root 1 0 R')
    stray = b'9000000 0 obj\n(stray)\nendobj\n' * scale
    return text.replace(b'xref\n', stray + b'xref\n', 1)


def flate_without_checksum():
    content = b'BT /F1 12 Tf 72 720 Td (checksum missing) Tj ET\n' * 20
    whole = zlib.compress(content)
    objects = [(1, 0, b'<< /Type /Catalog /Pages 2 0 R >>'),
               (2, 0, b'<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>'),
               (3, 0, b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>'),
               (4, 0, stream(b'/Filter /FlateDecode', whole[:-4])),
               (5, 0, b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>'),
               (6, 0, stream(b'/Filter /FlateDecode', whole[:-4] + b'\x00\x00\x00\x00'))]
    return classic(objects, b'/Root 1 0 R')


def repeated_fields(scale):
    kids = 50 * scale
    first = 10
    widgets = [(first + i, 0, b'<< /Type /Annot /Subtype /Widget /Parent 4 0 R /Rect [0 0 10 10] /P 3 0 R >>')
               for i in range(kids)]
    refs = b' '.join(b'%d 0 R' % n for n, _, _ in widgets)
    objects = page_tree(refs)
    objects[0] = (1, 0, b'<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [' + b' 4 0 R' * kids +
                  b'] /DA (/Helv 0 Tf 0 g) >> >>')
    objects.append((4, 0, b'<< /FT /Tx /T (f) /V (\xfe\xff\x20\xac\x005\x00 \x20\x1c\x00a\x00b\x20\x1d) '
                          b'/DA (/Helv 12 Tf 0 g <<) /Kids [' + refs + b'] >>'))
    return classic(objects + widgets, b'/Root 1 0 R')


def parent_chain(scale, cyclic):
    length = 50 * scale
    chain = 10
    orphans = chain + length
    nodes = []
    for i in range(length):
        parent = b' /Parent %d 0 R' % (chain + i - 1) if i > 0 else (
            b' /Parent %d 0 R' % (chain + length - 1) if cyclic else b'')
        nodes.append((chain + i, 0, b'<< /T (n%d)%s >>' % (i, parent)))
    widgets = [(orphans + i, 0, b'<< /Type /Annot /Subtype /Widget /FT /Tx /Parent %d 0 R /Rect [0 0 10 10] >>'
                % (chain + length - 1)) for i in range(length)]
    refs = b' '.join(b'%d 0 R' % n for n, _, _ in widgets)
    objects = page_tree(refs)
    objects[0] = (1, 0, b'<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>')
    return classic(objects + nodes + widgets, b'/Root 1 0 R')


def deep_orphans(count, depth):
    chain = 10
    first = chain + depth
    nodes = []
    for i in range(depth):
        # Object chain + 0 is the top; each one below names the one above.
        above = b' /Parent %d 0 R' % (chain + i - 1) if i > 0 else b' /FT /Tx /Ff 4096 /DA (/Helv 0 Tf 0 g)'
        nodes.append((chain + i, 0, b'<< /T (d%d)%s >>' % (i, above)))
    widgets = [(first + i, 0, b'<< /Type /Annot /Subtype /Widget /T (w%d) /Parent %d 0 R /Rect [0 0 10 10] /V (v) >>'
                % (i, chain + depth - 1)) for i in range(count)]
    refs = b' '.join(b'%d 0 R' % n for n, _, _ in widgets)
    objects = page_tree(refs)
    objects[0] = (1, 0, b'<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [] >> >>')
    return classic(objects + nodes + widgets, b'/Root 1 0 R')


def main():
    if sys.argv[1] == 'deep-orphans':
        with open(sys.argv[4], 'wb') as f:
            f.write(deep_orphans(int(sys.argv[2]), int(sys.argv[3])))
        return
    scale = int(sys.argv[1])
    outdir = sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    files = {
        'streams-without-endstream': running_to_the_end(250 * scale, b'<< /Length 999999 >>\nstream\n',
                                                        b'endstream\n'),
        'unterminated-strings': running_to_the_end(250 * scale, b'(unterminated', b')'),
        'xref-rows': xref_rows(scale)[0],
        'odd-generations': odd_generations(scale),
        'flate-without-checksum': flate_without_checksum(),
        'repeated-fields': repeated_fields(scale),
        'parent-chain': parent_chain(scale, False),
        'parent-cycle': parent_chain(scale, True),
        'deep-orphans': deep_orphans(10 * scale, 10 * scale),
    }
    for i, data in enumerate(overflowing_offsets()):
        files['overflowing-offsets-%d' % (i + 1)] = data
    for name, data in files.items():
        with open(os.path.join(outdir, name + '.pdf'), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
