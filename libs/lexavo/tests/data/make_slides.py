#!/usr/bin/env python3
"""Writes letters.fodp and the PDF LibreOffice Impress makes of it (run by hand; both are
committed beside this script): a slide whose six text boxes, in two rows, hold one letter
each, as the answers of a quiz do.

Needs (Debian 12): libreoffice-impress python3.
"""
import os
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROWS = [["A", "B", "C"], ["x", "y", "z"]]


def box(x, y, text):
    return (f'<draw:frame svg:x="{x}cm" svg:y="{y}cm" svg:width="4cm" svg:height="3cm"><draw:text-box>'
            f'<text:p>{text}</text:p></draw:text-box></draw:frame>')


def slides():
    pages = ('<draw:page draw:name="answers">' + "".join(
        box(2 + 8 * k, 3 + 8 * row, t) for row, texts in enumerate(ROWS) for k, t in enumerate(texts)) + "</draw:page>")
    return f'''<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>{pages}</office:presentation></office:body></office:document>
'''


def main():
    with open(os.path.join(HERE, "letters.fodp"), "w") as f:
        f.write(slides())
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["soffice", f"-env:UserInstallation=file://{tmp}/profile", "--headless", "--convert-to", "pdf",
                        "--outdir", tmp, os.path.join(HERE, "letters.fodp")], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(os.path.join(tmp, "letters.pdf"), os.path.join(HERE, "letters.pdf"))


if __name__ == "__main__":
    main()
