#!/usr/bin/env python3
"""Writes the small PDF fixtures of the page-rendering tests (run by hand; outputs are
committed beside this script).

links.pdf, four pages:
  1. 612 x 792 points: a black bar, a red square annotation drawn only by its appearance
     stream (300,300)-(400,400), and link annotations in this order:
     /Dest /cite.one (a name in the catalog's /Dests, leading to page 2),
     /A GoTo with the string (cite.two) (in the /Names tree, leading to page 3),
     /Dest /nowhere (undefined), /A URI https://example.org/x,
     an explicit destination [page 3 /XYZ 0 792 0].
  2, 3. 612 x 792 points of text.
  4. 14400 x 14400 points (a render at scale 2 is far above 64 megapixels).
"""
import os
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def write_pdf(path, objects):
    """objects: list of bytes bodies, object i+1 = objects[i]; object 1 is the catalog."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def stream(content, extra=b""):
    data = zlib.compress(content)
    return b"<< /Length %d /Filter /FlateDecode %s >>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def links_pdf():
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    page1_content = b"0 0 0 rg 72 740 468 20 re f BT /F1 12 Tf 72 760 Td (Links and an annotation) Tj ET"
    text2 = b"BT /F1 12 Tf 72 720 Td (Second page) Tj ET"
    text3 = b"BT /F1 12 Tf 72 720 Td (Third page) Tj ET"
    objs = [None] * 17
    objs[0] = b"<< /Type /Catalog /Pages 2 0 R /Dests << /cite.one [4 0 R /XYZ 72 700 0] >> " \
              b"/Names << /Dests << /Names [(cite.two) [5 0 R /XYZ 72 600 0]] >> >> >>"
    objs[1] = b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R 6 0 R] /Count 4 >>"
    res = b"/Resources << /Font << /F1 7 0 R >> >>"
    objs[2] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R " + res + \
              b" /Annots [11 0 R 12 0 R 13 0 R 14 0 R 15 0 R 16 0 R] >>"
    objs[3] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 9 0 R " + res + b" >>"
    objs[4] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 10 0 R " + res + b" >>"
    objs[5] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 14400 14400] /Contents 10 0 R " + res + b" >>"
    objs[6] = font
    objs[7] = stream(page1_content)
    objs[8] = stream(text2)
    objs[9] = stream(text3)
    objs[10] = b"<< /Type /Annot /Subtype /Link /Rect [72 700 200 720] /Border [0 0 0] /Dest /cite.one >>"
    objs[11] = b"<< /Type /Annot /Subtype /Link /Rect [72 650 200 670] /Border [0 0 0] " \
               b"/A << /S /GoTo /D (cite.two) >> >>"
    objs[12] = b"<< /Type /Annot /Subtype /Link /Rect [72 600 200 620] /Border [0 0 0] /Dest /nowhere >>"
    objs[13] = b"<< /Type /Annot /Subtype /Link /Rect [72 550 200 570] /Border [0 0 0] " \
               b"/A << /S /URI /URI (https://example.org/x) >> >>"
    objs[14] = b"<< /Type /Annot /Subtype /Link /Rect [72 500 200 520] /Border [0 0 0] /Dest [5 0 R /XYZ 0 792 0] >>"
    objs[15] = b"<< /Type /Annot /Subtype /Square /Rect [300 300 400 400] /F 4 /AP << /N 17 0 R >> >>"
    objs[16] = stream(b"1 0 0 rg 0 0 100 100 re f", b"/Type /XObject /Subtype /Form /BBox [0 0 100 100]")
    write_pdf(os.path.join(HERE, "links.pdf"), objs)


if __name__ == "__main__":
    links_pdf()
