#!/usr/bin/env python3
"""make_number_rows_xlsx.py <out.xlsx> <rows> [broken]: a workbook of one sheet whose rows each hold one number;
with "broken", a second sheet "Broken" whose part is not XML."""
import sys
import zipfile

path, rows = sys.argv[1], int(sys.argv[2])
broken = len(sys.argv) > 3 and sys.argv[3] == "broken"
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    second = '<sheet name="Broken" sheetId="2" r:id="rId2"/>' if broken else ""
    z.writestr("xl/workbook.xml",
               f'<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/>{second}</sheets></workbook>')
    second = '<Relationship Id="rId2" Target="worksheets/sheet2.xml" Type="ws"/>' if broken else ""
    z.writestr("xl/_rels/workbook.xml.rels",
               f'<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml" Type="ws"/>{second}'
               '</Relationships>')
    if broken:
        z.writestr("xl/worksheets/sheet2.xml", "no sheet here")
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        f.write(b"<worksheet><sheetData>")
        for r in range(1, rows + 1):
            f.write(f'<row r="{r}"><c r="A{r}"><v>{r * 7}</v></c></row>'.encode())
        f.write(b"</sheetData></worksheet>")
