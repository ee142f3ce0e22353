#!/usr/bin/env python3
"""Writes the small PDF fixtures of the rendering, layout and watermark tests (run by
hand; outputs are committed beside this script).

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


# The layout fixture: three 612 x 792 pages (the third through an offset crop box on a
# larger media box), with the regions the layout stand-in model knows. Regions are in
# points from the top-left corner of the visible page: (x0, top, x1, bottom, class).
LAYOUT_REGIONS = [
    (66, 28, 320, 50, 13),     # running header, every page
    (66, 74, 400, 100, 0),     # title, page 1
    (70, 148, 274, 302, 3),    # figure, page 1
    (66, 306, 300, 328, 4),    # figure caption, page 1
    (70, 448, 374, 552, 5),    # ruled table, page 2
    (66, 556, 300, 580, 6),    # table caption, page 2
    (318, 148, 522, 302, 3),   # figure, page 3
]


def gradient_image(w, h):
    rows = bytearray()
    for y in range(h):
        for x in range(w):
            rows += bytes([int(255 * x / (w - 1)), int(255 * y / (h - 1)), 60])
    return bytes(rows)


def text(x, top, size, s, page_height=792, dx=0, dy=0):
    """A line of Helvetica whose glyph box starts about `top` points below the page top."""
    baseline = page_height - top - size * 0.8
    return b"BT /F1 %d Tf %.2f %.2f Td (%s) Tj ET\n" % (size, x + dx, baseline + dy, s)


def layout_pdf():
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    header = lambda dx=0, dy=0: text(72, 34, 12, b"Running Header Text", dx=dx, dy=dy)
    page1 = header() + text(72, 78, 18, b"A Study of Layout") + \
        b"q 200 0 0 150 72 492 cm /Im1 Do Q\n" + text(100, 220, 10, b"inside figure") + \
        text(72, 310, 10, b"Figure 1. A gradient.") + text(72, 380, 11, b"Body text of the first page.")
    table = b"0 0 0 RG 1 w 72 342 m 372 342 l S 72 292 m 372 292 l S 72 242 m 372 242 l S " \
            b"72 342 m 72 242 l S 222 342 m 222 242 l S 372 342 m 372 242 l S\n"
    page2 = header() + text(72, 380, 11, b"Body text of the second page.") + table + \
        text(80, 470, 11, b"A1") + text(230, 470, 11, b"B1") + text(80, 520, 11, b"A2") + text(230, 520, 11, b"B2") + \
        text(72, 560, 10, b"Table 1. Values.")
    # Third page: the visible page is the crop box [20 30 632 822] of a 652 x 842 media box.
    dx, dy = 20, 30
    watermark = b"/Artifact <</Subtype /Watermark /Type /Pagination>> BDC\n" \
                b"q 0.8 g BT /F1 40 Tf 120 %d Td (CONFIDENTIAL) Tj ET Q\n" \
                b"/Span <</ActualText (NESTED MARK)>> BDC BT /F1 12 Tf 120 %d Td (NESTED MARK) Tj ET EMC\n" \
                b"EMC\n" % (dy + 792 - 650, dy + 792 - 690)
    page3 = header(dx, dy) + b"q 200 0 0 150 %d %d cm /Im1 Do Q\n" % (318 + dx, 792 - 302 + dy + 2) + \
        text(340, 220, 10, b"inside third figure", dx=dx, dy=dy) + \
        text(72, 380, 11, b"Body text of the third page.", dx=dx, dy=dy) + watermark + \
        text(72, 730, 11, b"After the watermark.", dx=dx, dy=dy)
    image = gradient_image(40, 30)
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources 10 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R /Resources 10 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 652 842] /CropBox [20 30 632 822] /Contents 8 0 R "
        b"/Resources 10 0 R >>",
        stream(page1),
        stream(page2),
        stream(page3),
        font,
        b"<< /Font << /F1 9 0 R >> /XObject << /Im1 11 0 R >> >>",
        stream(image, b"/Type /XObject /Subtype /Image /Width 40 /Height 30 /ColorSpace /DeviceRGB "
                      b"/BitsPerComponent 8"),
    ]
    write_pdf(os.path.join(HERE, "layout.pdf"), objs)


def watermark_pdf():
    """One page with two content streams; the second (compressed) holds a watermark."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    first = b"BT /F1 12 Tf 72 700 Td (Kept first) Tj ET\n"
    second = b"q /Artifact <</Subtype /Watermark /Type /Pagination>> BDC BT /F1 30 Tf 72 400 Td (DRAFT) Tj ET EMC Q\n" \
             b"BT /F1 12 Tf 72 650 Td (Kept second) Tj ET\n"
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [4 0 R 5 0 R] "
        b"/Resources << /Font << /F1 6 0 R >> >> >>",
        b"<< /Length %d >>\nstream\n" % len(first) + first + b"\nendstream",
        stream(second),
        font,
    ]
    write_pdf(os.path.join(HERE, "watermark.pdf"), objs)


# The two-column fixture: three pages with a running header, page numbers, multi-line
# paragraphs in two columns, a paragraph broken by the page (its last line on the first
# page ends with a comma) and, on the third page, a figure with its caption below it.
COLUMNS_REGIONS = [
    (50, 34, 200, 52, 13),     # running header, every page
    (54, 318, 298, 382, 3),    # figure, third page, left column
]

LOREM = ("reading order matters for every paper that sets its text in two columns and "
         "the merging stage must follow the columns from top to bottom before it moves on").split()


def lines_of(words, per_line):
    return [" ".join(words[i:i + per_line]) for i in range(0, len(words), per_line)]


def column_text(x, top, lines, leading=12):
    out = b""
    for k, line in enumerate(lines):
        out += text(x, top + k * leading, 10, line.encode("latin-1"))
    return out


def columns_pdf():
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    left, right = 56, 316
    body = lambda tag: lines_of([tag] + LOREM[:30], 8)[:3] + [tag.lower() + " ends here."]
    pages = []
    # Page 1: header, two paragraphs per column; the last right one runs onto page 2.
    p1 = text(56, 40, 10, b"Journal of Layout Tests") + \
        column_text(left, 90, body("Alpha")) + column_text(left, 160, body("Bravo")) + \
        column_text(right, 90, body("Charlie")) + \
        column_text(right, 160, lines_of(["Delta"] + LOREM[:23], 8) + ["broken by the page, and so,"]) + \
        text(300, 760, 10, b"1")
    # Page 2: the continuation at the top of the left column, then more paragraphs.
    p2 = text(56, 40, 10, b"Journal of Layout Tests") + \
        column_text(left, 90, ["it carries on at the top of the next page."]) + \
        column_text(left, 130, body("Echo")) + column_text(right, 90, body("Foxtrot")) + \
        text(300, 760, 10, b"2")
    # Page 3: a figure at the top of the left column with its caption, text on the right.
    p3 = text(56, 40, 10, b"Journal of Layout Tests") + \
        b"q 240 0 0 60 56 412 cm /Im1 Do Q\n" + text(56, 388, 10, b"Figure 1. A sample image.") + \
        column_text(left, 90, body("Golf")) + column_text(right, 90, body("Hotel")) + \
        column_text(right, 160, body("India")) + column_text(right, 230, body("Juliet")) + \
        column_text(right, 300, body("Kilo")) + column_text(right, 370, body("Lima")) + \
        text(300, 760, 10, b"3")
    image = gradient_image(40, 20)
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources 10 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 7 0 R /Resources 10 0 R >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 8 0 R /Resources 10 0 R >>",
        stream(p1), stream(p2), stream(p3), font,
        b"<< /Font << /F1 9 0 R >> /XObject << /Im1 11 0 R >> >>",
        stream(image, b"/Type /XObject /Subtype /Image /Width 40 /Height 20 /ColorSpace /DeviceRGB "
                      b"/BitsPerComponent 8"),
    ]
    write_pdf(os.path.join(HERE, "columns.pdf"), objs)


def cites_pdf():
    """Citation marks in Courier 10 (each character 6 points wide), each linked to a named
    destination: [12] to cite.ref12 (page 2), [13] to other.ref13; Smith at the end of a
    line and 2019 at the start of the next, both to cite.smith2019; 'Smith et al. (2019a'
    and ';b)' to cite.smith2019a and cite.smith2019b."""
    lines = [
        (100, "as shown by [12] and [13] in"),
        (130, "the early work of Smith"),
        (142, "2019 the results hold."),
        (190, "Smith et al. (2019a;b) found it."),
    ]
    links = [  # (line, first character, last character, destination name)
        (0, 12, 15, "cite.ref12"),
        (0, 21, 24, "other.ref13"),
        (1, 18, 22, "cite.smith2019"),
        (2, 0, 3, "cite.smith2019"),
        (3, 0, 18, "cite.smith2019a"),
        (3, 19, 21, "cite.smith2019b"),
    ]
    content = b""
    for top, line in lines:
        content += b"BT /F1 10 Tf 72 %.2f Td (%s) Tj ET\n" % (792 - top, line.encode("latin-1"))
    annots = []
    for line, first, last, name in links:
        baseline = 792 - lines[line][0]
        annots.append(b"<< /Type /Annot /Subtype /Link /Rect [%d %.2f %d %.2f] /Border [0 0 0] /Dest /%s >>" % (
            72 + 6 * first, baseline - 4, 72 + 6 * (last + 1), baseline + 12, name.encode()))
    n_annots = len(annots)
    first_annot = 7
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R /Dests << /cite.ref12 [4 0 R /XYZ 72 700 0] "
        b"/cite.smith2019 [4 0 R /XYZ 72 600 0] /cite.smith2019a [4 0 R /XYZ 72 500 0] "
        b"/cite.smith2019b [4 0 R /XYZ 72 400 0] /other.ref13 [4 0 R /XYZ 72 300 0] >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> "
        b"/Annots [" + b" ".join(b"%d 0 R" % (first_annot + k) for k in range(n_annots)) + b"] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 6 0 R >> >> >>",
        stream(content),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    ] + annots
    write_pdf(os.path.join(HERE, "cites.pdf"), objs)


def linked_paper_pdf(name, lines_page1, links, references):
    """A two-page paper in Courier 10: body lines with linked citation marks on page 1,
    the reference list on page 2 (each destination "cite.k" leads to page 2)."""
    content1 = b""
    for top, line in lines_page1:
        content1 += b"BT /F1 10 Tf 72 %.2f Td (%s) Tj ET\n" % (792 - top, line.encode("latin-1"))
    content2 = b""
    for k, line in enumerate(references):
        content2 += b"BT /F1 10 Tf 72 %.2f Td (%s) Tj ET\n" % (792 - 100 - 14 * k, line.encode("latin-1"))
    annots = []
    dests = set()
    for line, first, last, dest in links:
        baseline = 792 - lines_page1[line][0]
        dests.add(dest)
        annots.append(b"<< /Type /Annot /Subtype /Link /Rect [%d %.2f %d %.2f] /Border [0 0 0] /Dest /%s >>" % (
            72 + 6 * first, baseline - 4, 72 + 6 * (last + 1), baseline + 12, dest.encode()))
    first_annot = 8
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R /Dests << " + b" ".join(b"/%s [4 0 R /XYZ 72 700 0]" % d.encode() for d in sorted(dests)) + b" >> >>",
        b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> "
        b"/Annots [" + b" ".join(b"%d 0 R" % (first_annot + k) for k in range(len(annots))) + b"] >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
        stream(content1),
        stream(content2),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>",
    ] + annots
    write_pdf(os.path.join(HERE, name), objs)


def papers_pdf():
    # Author-year: "(Smith, 2020)" as one link; "Jones" ending a line and "(2019)" starting the next.
    linked_paper_pdf("paper-apa.pdf",
                     [(100, "Earlier work (Smith, 2020) showed it."), (130, "It was extended by Jones"),
                      (142, "(2019) in later studies.")],
                     [(0, 13, 25, "cite.smith2020"), (1, 19, 23, "cite.jones2019"), (2, 0, 5, "cite.jones2019")],
                     ["References", "Jones, K. (2019). Wrapped work.", "Smith, J. (2020). Title here."])
    # Numbered: "[2]" linked.
    linked_paper_pdf("paper-ama.pdf", [(100, "As shown in [2] before.")], [(0, 12, 14, "cite.ref2")],
                     ["References", "[1] Adams A. First.", "[2] Baker B. Second."])


# Advance widths of Helvetica in thousandths of the font size (printable ASCII).
HELVETICA_WIDTHS = dict(zip(
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~",
    [278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278] + [556] * 10 +
    [278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722,
     778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556, 333, 556, 556, 500,
     556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500,
     500, 500, 334, 260, 334, 584]))


def helvetica_width(s, size):
    return sum(HELVETICA_WIDTHS[c] for c in s) * size / 1000.0


def link_over(x, top, size, line, mark, dest, page_height=792):
    """A link annotation over `mark` inside a line drawn by text(x, top, size, line)."""
    baseline = page_height - top - size * 0.8
    start = x + helvetica_width(line[:line.index(mark)], size)
    end = start + helvetica_width(mark, size)
    return b"<< /Type /Annot /Subtype /Link /Rect [%.2f %.2f %.2f %.2f] /Border [0 0 0] /Dest /%s >>" % (
        start, baseline - 4, end, baseline + 12, dest.encode())


def bench_paper_pdf(path, pages):
    """A paper of `pages` pages for the document-AI benchmark and the end-to-end tests:
    every page the two-column body of the layout tests' third page (running header, page
    number, a figure with its caption on every third page); each paragraph ends with the
    author-year citation "(Smith, 2020)", linked to the destination cite.smith2020 on the
    last page, which holds the reference list."""
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
    left, right = 56, 316
    mark = "(Smith, 2020)"
    body = lambda tag: lines_of([tag] + LOREM[:30], 8)[:3] + [tag.lower() + " ends here " + mark + "."]
    objs = [None, None]  # catalog and page tree, filled in below
    kids = []
    page_links = {}  # page object number -> link annotation bodies
    for n in range(pages):
        content = text(56, 40, 10, b"Journal of Layout Tests")
        links = []
        if n % 3 == 2:
            content += b"q 240 0 0 60 56 412 cm /Im1 Do Q\n" + text(56, 388, 10, b"Figure %d. A sample image." % (n + 1))
        for k, top in enumerate((90, 160, 230, 300, 480, 550, 620)):
            columns = [(right, "Right%d" % k)]
            if not (n % 3 == 2 and 300 <= top <= 400):
                columns.insert(0, (left, "Left%d" % k))
            for x, tag in columns:
                lines = body(tag)
                content += column_text(x, top, lines)
                links.append(link_over(x, top + 12 * (len(lines) - 1), 10, lines[-1], mark, "cite.smith2020"))
        content += text(300, 760, 10, b"%d" % (n + 1))
        objs.append(b"PAGE")
        objs.append(stream(content))
        kids.append(len(objs) - 1)
        page_links[kids[-1]] = links
    refs = text(56, 90, 12, b"References") + text(56, 110, 10, b"Smith, J. (2020). Title here.")
    objs.append(b"PAGE")
    objs.append(stream(refs))
    kids.append(len(objs) - 1)
    font_id, res_id, image_id = len(objs) + 1, len(objs) + 2, len(objs) + 3
    objs += [font, b"<< /Font << /F1 %d 0 R >> /XObject << /Im1 %d 0 R >> >>" % (font_id, image_id),
             stream(gradient_image(40, 20), b"/Type /XObject /Subtype /Image /Width 40 /Height 20 "
                    b"/ColorSpace /DeviceRGB /BitsPerComponent 8")]
    ref_page = kids[-1]  # object number of the references page
    for k in kids:
        annots = b""
        if page_links.get(k):
            first = len(objs) + 1
            objs += page_links[k]
            annots = b" /Annots [" + b" ".join(b"%d 0 R" % (first + i) for i in range(len(page_links[k]))) + b"]"
        objs[k - 1] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R /Resources %d 0 R%s >>" % (
            k + 1, res_id, annots)
    objs[0] = b"<< /Type /Catalog /Pages 2 0 R /Dests << /cite.smith2020 [%d 0 R /XYZ 56 700 0] >> >>" % ref_page
    objs[1] = b"<< /Type /Pages /Kids [%s] /Count %d >>" % (b" ".join(b"%d 0 R" % k for k in kids), len(kids))
    write_pdf(path, objs)


if __name__ == "__main__":
    import sys
    if len(sys.argv) == 4 and sys.argv[1] == "--bench-paper":
        bench_paper_pdf(sys.argv[3], int(sys.argv[2]))
        sys.exit(0)
    papers_pdf()
    cites_pdf()
    columns_pdf()
    links_pdf()
    layout_pdf()
    watermark_pdf()
