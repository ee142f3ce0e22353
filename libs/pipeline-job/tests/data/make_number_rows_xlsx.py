#!/usr/bin/env python3
"""make_number_rows_xlsx.py <out.xlsx> <rows>: a workbook of one sheet whose rows each hold one number."""
import sys
import zipfile

path, rows = sys.argv[1], int(sys.argv[2])
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("xl/workbook.xml",
               '<workbook xmlns:r="r"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
    z.writestr("xl/_rels/workbook.xml.rels",
               '<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml" Type="ws"/></Relationships>')
    with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
        f.write(b"<worksheet><sheetData>")
        for r in range(1, rows + 1):
            f.write(f'<row r="{r}"><c r="A{r}"><v>{r * 7}</v></c></row>'.encode())
        f.write(b"</sheetData></worksheet>")
