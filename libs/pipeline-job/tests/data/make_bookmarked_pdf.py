#!/usr/bin/python3
"""Writes a PDF of N pages of plain paragraphs with a two-level bookmark tree, or with
no outline at all (its catalog then has no outline dictionary).

Usage: make_bookmarked_pdf.py OUT.pdf [PAGES] [--no-bookmarks]
"""
import sys

from reportlab.lib.pagesizes import letter
from reportlab.pdfgen import canvas

out = sys.argv[1]
pages = int(sys.argv[2]) if len(sys.argv) > 2 else 3
bookmarks = "--no-bookmarks" not in sys.argv[3:]
c = canvas.Canvas(out, pagesize=letter)
for page in range(1, pages + 1):
    if bookmarks:
        key = f"p{page}"
        c.bookmarkPage(key)
        c.addOutlineEntry(f"Chapter {page}" if page == 1 or page % 2 else f"Section {page}", key,
                          level=0 if page == 1 or page % 2 else 1)
    c.setFont("Helvetica-Bold", 16)
    c.drawString(72, 720, f"Chapter {page}: Findings on topic {page}")
    c.setFont("Helvetica", 11)
    y = 690
    for line in range(12):
        c.drawString(72, y, f"Paragraph line {line + 1} on page {page} describes measured results in words.")
        y -= 16
    c.showPage()
c.save()
