#!/usr/bin/env python3
"""make_slides_pptx.py <one-slide.pptx> <out.pptx> [missing|noise]: the presentation of three slides
("Glacier mass balance", "Ice core records", "Sea level rise") made from the one-slide package;
with "missing" the part of slide 2 is left out of the package, with "noise" it holds bytes that are not XML."""
import sys
import zipfile

source, out = sys.argv[1], sys.argv[2]
fault = sys.argv[3] if len(sys.argv) > 3 else ""
TEXTS = ["Glacier mass balance", "Ice core records", "Sea level rise"]
with zipfile.ZipFile(source) as z:
    parts = {name: z.read(name) for name in z.namelist()}
slide = parts["ppt/slides/slide1.xml"].decode()
slide_rels = parts["ppt/slides/_rels/slide1.xml.rels"]
ids = "".join(f'<p:sldId id="{256 + i}" r:id="rIdSlide{i + 1}"/>' for i in range(3))
parts["ppt/presentation.xml"] = parts["ppt/presentation.xml"].decode().replace(
    '<p:sldId id="256" r:id="rId3"/>', ids).encode()
rels = "".join(f'<Relationship Id="rIdSlide{i + 1}" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
               f'relationships/slide" Target="slides/slide{i + 1}.xml"/>' for i in range(3))
parts["ppt/_rels/presentation.xml.rels"] = parts["ppt/_rels/presentation.xml.rels"].decode().replace(
    '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/slide" '
    'Target="slides/slide1.xml"/>', rels).encode()
types = "".join(f'<Override PartName="/ppt/slides/slide{i + 1}.xml" ContentType="application/'
                f'vnd.openxmlformats-officedocument.presentationml.slide+xml"/><Override PartName="/ppt/slides/_rels/'
                f'slide{i + 1}.xml.rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                for i in range(1, 3))
parts["[Content_Types].xml"] = parts["[Content_Types].xml"].decode().replace("</Types>", types + "</Types>").encode()
for i, text in enumerate(TEXTS):
    parts[f"ppt/slides/slide{i + 1}.xml"] = slide.replace(TEXTS[0], text).encode()
    parts[f"ppt/slides/_rels/slide{i + 1}.xml.rels"] = slide_rels
if fault == "missing":
    del parts["ppt/slides/slide2.xml"]
elif fault == "noise":
    parts["ppt/slides/slide2.xml"] = bytes((i * 151 + 7) % 256 for i in range(4000))
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in parts.items():
        z.writestr(name, data)
