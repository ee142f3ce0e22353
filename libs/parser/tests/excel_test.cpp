/*
 * Checks the spreadsheet converter on fixture files and on small workbooks built from raw XML,
 * together with the JSON form of its entries. write_workbook zips the parts into a new file in the
 * temp directory; a test converts that path, removes the file and only then asserts, so that a
 * failed assertion leaves nothing behind. Expected texts are JSON values joined by blanks, one
 * tree entry per row, and page numbers are sheet positions counted from 0.
 */
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "parser/excel.hpp"
#include "parser/xlsx.hpp"
#include "test_support/log_capture.hpp"

using namespace parser::converter;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Writes a workbook from raw parts; sheets are given as (name, sheetData XML or
// nothing for a sheet whose part is missing).
std::string write_workbook(const std::vector<std::pair<std::string, std::optional<std::string>>>& sheets,
                           const std::string& styles) {
  // The counter separates the workbooks of one process, the process id those of test processes
  // running side by side.
  static int counter = 0;
  auto path = (fs::temp_directory_path() /
               ("parser-xlsx-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".xlsx"))
                  .string();
  // The zip sources point into these strings without copying them, so the map must stay unchanged
  // until zip_close has written the archive.
  std::map<std::string, std::string> parts;
  std::string sheet_list, rels;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    auto n = std::to_string(i + 1);
    sheet_list += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + n + "\" r:id=\"rId" + n + "\"/>";
    rels += "<Relationship Id=\"rId" + n + "\" Target=\"worksheets/sheet" + n + ".xml\" Type=\"ws\"/>";
    // A sheet without data is still listed in the workbook and its relationships, so the reader
    // finds a name that leads to no part. An empty string is different: it makes a part with no
    // rows.
    if (sheets[i].second)
      parts["xl/worksheets/sheet" + n + ".xml"] =
          "<worksheet xmlns=\"main\"><sheetData>" + *sheets[i].second + "</sheetData></worksheet>";
  }
  parts["xl/workbook.xml"] = "<workbook xmlns:r=\"rel\"><sheets>" + sheet_list + "</sheets></workbook>";
  parts["xl/_rels/workbook.xml.rels"] = "<Relationships>" + rels + "</Relationships>";
  // Cells with t="s" refer to these by position: 0 is "ab", and 1 is split into two runs that must
  // come out joined as "rich text".
  parts["xl/sharedStrings.xml"] = "<sst><si><t>ab</t></si><si><r><t>rich </t></r><r><t>text</t></r></si></sst>";
  parts["xl/styles.xml"] = styles;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (auto& [name, data] : parts) {
    zip_source_t* src = zip_source_buffer(zip, data.data(), data.size(), 0);
    zip_file_add(zip, name.c_str(), src, ZIP_FL_OVERWRITE);
  }
  zip_close(zip);
  return path;
}

// A cell's `s` is a position in cellXfs, which in turn names a number format: s="1" leads to 164,
// a date, and s="3" to 165, elapsed hours. Formats 22 and 21 have no numFmt entry here, so the
// reader has to know them itself. Format 166 has the letters of "day" inside quotes, which must
// not turn its numbers into dates.
const std::string kStyles =
    "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"yyyy\\-mm\\-dd\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm:ss\"/><numFmt numFmtId=\"166\" formatCode=\"&quot;day&quot; 0.0\"/>"
    "</numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"22\"/><xf numFmtId=\"165\"/>"
    "<xf numFmtId=\"166\"/><xf numFmtId=\"21\"/></cellXfs></styleSheet>";

}  // namespace

TEST(Spreadsheet, TenByThreeWorkbookFromLibreOffice) {
  auto doc = ExcelConverter::convert(std::string(PARSER_FIXTURES) + "/rows_10x3.xlsx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const json& tree = (*doc)["tree"];
  ASSERT_EQ(tree.size(), 10u);
  const char* texts[] = {R"("name" "value" "measured")",       R"("sample 1" 7 "2024-03-01")",
                         R"("sample 2" 2.5 "2024-03-02")",     R"("sample 3" -3 "2024-03-03")",
                         R"("sample 4" 1000000 "2024-03-04")", R"("sample 5" 0.125 "2024-03-05")",
                         R"("sample 6" 42 "2024-03-06")",      R"("sample 7" 3 "2024-03-07")",
                         R"("sample 8" 1000 "2024-03-08")",    R"("sample 9" 19 "2024-03-09")"};
  for (std::size_t i = 0; i < 10; ++i) {
    const json& e = tree[i];
    EXPECT_EQ(e["text"], texts[i]);
    // The page size follows from the grid: 3 columns of 59.01 and 10 rows of 19.9995 make 177.03
    // by 199.995, cut to 177 by 199. Each row's box covers the whole page.
    EXPECT_EQ(e["display"], json::parse(R"({"left":0,"top":0,"right":177,"bottom":199,"page_width":177,
        "page_height":199,"align":null,"bold":null,"font_size":null,"indent":null})"));
    EXPECT_EQ(e["positions"],
              json::parse(R"({"bbox":[[0,0,177,199]],"page_height":199,"page_no":[0],"page_width":177})"));
    EXPECT_EQ(e["page_no"], 0);
    EXPECT_EQ(e["type"], "SECTION-TEXT");
    EXPECT_EQ(e["stage"], "unknown");
    EXPECT_FALSE(e.contains("base64"));
    EXPECT_FALSE(e.contains("children"));
  }
}

TEST(Spreadsheet, CellKindsSheetsAndPageSize) {
  // The four sheets take pages 0 to 3. "Empty" is readable but has no cells, "Broken" has no part
  // at all, and only "Data" and "More" give entries.
  auto path = write_workbook(
      {{"Empty", std::string()},
       {"Data",
        "<row r=\"2\"><c r=\"B2\" t=\"s\"><v>0</v></c><c r=\"D2\"><v>2.5</v></c><c r=\"E2\"><v>7</v></c>"
        "<c r=\"F2\" t=\"b\"><v>1</v></c><c r=\"G2\" s=\"1\"><v>45352</v></c><c r=\"H2\" s=\"2\"><v>45352.4375</v></c>"
        "<c r=\"I2\" s=\"3\"><v>1.1041666666666667</v></c><c r=\"J2\" t=\"e\"><v>#DIV/0!</v></c>"
        "<c r=\"K2\" s=\"4\"><v>3</v></c><c r=\"L2\" s=\"5\"><v>0.4375</v></c><c r=\"M2\" t=\"inlineStr\"><is><t>in\"line</t></is></c>"
        "<c r=\"N2\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> </t></is></c></row>"
        "<row r=\"3\"><c r=\"B3\" t=\"s\"><v>1</v></c></row>"},
       {"Broken", std::nullopt},
       {"More", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}},
      kStyles);
  auto doc = ExcelConverter::convert(path);
  fs::remove(path);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const json& tree = (*doc)["tree"];
  ASSERT_EQ(tree.size(), 3u);
  // The row starts at B, the first used column, and C2 is null because the sheet skips it; the
  // error in J2 is null too. The day number 45352 is 2024-03-01, and its fraction .4375 is 10.5
  // hours, hence 10:30. Under the elapsed format 1.1041666666666667 days are 26.5 hours, written
  // as the duration PT26H30M0S.
  EXPECT_EQ(tree[0]["text"],
            R"("ab" null 2.5 7 true "2024-03-01" "2024-03-01T10:30:00" "PT26H30M0S" null 3 "10:30:00" "in\"line" " ")");
  // Row 3 has only B3, yet it is filled up with twelve nulls to the width of the range, B to N.
  EXPECT_EQ(tree[1]["text"], R"("rich text" null null null null null null null null null null null null)");
  EXPECT_EQ(tree[0]["page_no"], 1);
  EXPECT_EQ(tree[2]["page_no"], 3);  // the unreadable sheet leaves a gap
  EXPECT_EQ(tree[2]["text"], "1");
  // The first sheet sets the page size for the entries of later sheets too, so an empty one gives
  // zero boxes throughout.
  for (const auto& e : tree) EXPECT_EQ(e["positions"]["bbox"], json::parse("[[0,0,0,0]]"));  // first sheet empty
}

TEST(Spreadsheet, SparseSheetSpanningTheWholeGridIsSkipped) {
  // Two cells in opposite corners span 1048576 rows by 16384 columns, over 17 billion positions,
  // so the refusal has to look at the extent of the range and not at the number of cells.
  auto path = write_workbook({{"Sparse",
                               "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"
                               "<row r=\"1048576\"><c r=\"XFD1048576\"><v>2</v></c></row>"},
                              {"Small", "<row r=\"1\"><c r=\"A1\" t=\"b\"><v>0</v></c></row>"}},
                             kStyles);
  auto workbook = parser::xlsx::Workbook::open(path);
  ASSERT_TRUE(workbook.has_value());
  // Asked for directly, the sheet is an error; convert below leaves it out and goes on with the
  // next one.
  EXPECT_FALSE(workbook->worksheet_range("Sparse").has_value());
  auto doc = ExcelConverter::convert(path);
  fs::remove(path);
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ((*doc)["tree"].size(), 1u);
  EXPECT_EQ((*doc)["tree"][0]["text"], "false");
  EXPECT_EQ((*doc)["tree"][0]["page_no"], 1);
  // An unreadable first sheet gives this default size, while a readable but empty one gives zeros.
  EXPECT_EQ((*doc)["tree"][0]["positions"]["bbox"], json::parse("[[0,0,612,792]]"));  // first sheet unreadable
}

// A text cell's line breaks and tabs are the blanks between its words, so that the words
// on either side stay words; quotes, backslashes and other control characters are still
// escaped.
TEST(Spreadsheet, TextCellsKeepTheWordsAroundTheirLineBreaks) {
  // A carriage return followed by a line feed counts as one break and gives one blank, not two. In
  // the third row the backslash and the n are two ordinary characters, so the backslash is doubled
  // and no blank appears.
  const std::pair<std::string, std::string> rows[] = {
      {"erste Zeile\nzweite Zeile", "\"erste Zeile zweite Zeile\""},
      {"eins\r\nzwei\tdrei\rvier", "\"eins zwei drei vier\""},
      {"a\\nb \"c\"", R"("a\\nb \"c\"")"},
      {std::string("bell\x07"), R"("bell\u0007")"},
  };
  for (const auto& [cell, text] : rows) {
    parser::xlsx::Range range;
    // The number after the text shows that the cells are still parted by a single blank.
    range.cells = {cell, std::int64_t{3}};
    EXPECT_EQ(ExcelRow::from_cells(range.cells).to_entry(0, 1, 1).text, text + " 3");
  }
}

TEST(Spreadsheet, DimensionsAndUnreadableWorkbook) {
  parser::xlsx::Range one;
  one.cells = {std::int64_t{1}};
  auto [w, h] = ExcelConverter::get_sheet_dimensions(one);
  // The size of a single cell, the unit behind the page sizes in the other tests.
  EXPECT_DOUBLE_EQ(w, 59.01);
  EXPECT_DOUBLE_EQ(h, 19.9995);
  auto entry = ExcelRow::from_cells(one.cells).to_entry(4, w, h);
  // Cut, not rounded: 19.9995 becomes 19.
  EXPECT_EQ(entry.positions.bbox[0], (std::array<std::int32_t, 4>{0, 0, 59, 19}));
  EXPECT_EQ(ExcelConverter::get_sheet_dimensions(parser::xlsx::Range{}), std::make_pair(0.0, 0.0));
  // A plain cast of NaN or of a value outside the range would be undefined behaviour, so the
  // conversion has a fixed answer for both: 0 for NaN, the nearest limit for the rest. Values
  // within the range lose their fraction towards zero, so -2.9 gives -2.
  EXPECT_EQ(saturating_i32(std::nan("")), 0);
  EXPECT_EQ(saturating_i32(1e12), 2147483647);
  // Written as a subtraction because 2147483648 does not fit an int, so the lowest value has no
  // literal of its own.
  EXPECT_EQ(saturating_i32(-1e12), -2147483647 - 1);
  EXPECT_EQ(saturating_i32(-2.9), -2);

  EXPECT_FALSE(ExcelConverter::convert("/nonexistent/book.xlsx").has_value());
  EXPECT_FALSE(ExcelConverter::convert(std::string(PARSER_FIXTURES) + "/rows_10x3.csv").has_value());
}

TEST(OutputDocument, KindsNullsAndChildren) {
  Entry e;
  // JSON has no NaN, so it is written as null, just like a field that was not set.
  e.display.indent = std::nan("");
  e.type = "Title";
  EXPECT_EQ(to_json(e)["type"], "TITLE");
  EXPECT_TRUE(to_json(e)["display"]["indent"].is_null());
  EXPECT_TRUE(to_json(e)["display"]["align"].is_null());
  EXPECT_FALSE(to_json(e).contains("children"));
  // Unset children leave the key out, while a list that is set but empty is written as []; readers
  // of the JSON can tell the two apart.
  e.children = std::vector<std::vector<Child>>{};
  EXPECT_EQ(to_json(e)["children"], json::array());
  // Case does not matter for the known words, and a word outside them falls back to SECTION-TEXT
  // instead of failing.
  for (auto [word, written] : std::vector<std::pair<std::string, std::string>>{{"TITLE", "TITLE"},
                                                                               {"Image", "IMAGE"},
                                                                               {"table", "TABLE"},
                                                                               {"text", "SECTION-TEXT"},
                                                                               {"", "SECTION-TEXT"},
                                                                               {"NarrativeText", "SECTION-TEXT"}})
    EXPECT_EQ(kind_word(word), written);
}

TEST(Spreadsheet, SheetsBeyondTheCellLimitOrUnreadableAreLeftOutWithAWarning) {
  std::string empty_cells;
  // One more than the limit of 5000000. The cells have neither a reference nor a value, so this
  // also shows that blank cells count.
  for (int i = 0; i < 5'000'001; ++i) empty_cells += "<c/>";
  auto path = write_workbook({{"Bomb", "<row r=\"1\">" + empty_cells + "</row>"},
                              {"Broken", std::string("<row r=\"1\"><c r=\"A1\"><v>1</v></row>")},
                              {"Small", "<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>"}},
                             kStyles);
  auto workbook = parser::xlsx::Workbook::open(path);
  ASSERT_TRUE(workbook.has_value()) << workbook.error();
  auto bomb = workbook->worksheet_range("Bomb");
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error(), "sheet Bomb holds more than 5000000 cells");
  auto broken = workbook->worksheet_range("Broken");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "xl/worksheets/sheet2.xml: mismatched tag at line 1");
  // Created only after the direct reads above, so the counts below cover convert alone.
  test_support::LogCapture log;
  auto doc = ExcelConverter::convert(path);
  fs::remove(path);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ((*doc)["tree"].size(), 1u);
  // The sheets left out keep their numbers, so the third sheet stays page 2.
  EXPECT_EQ((*doc)["tree"][0]["page_no"], 2);
  // The log line names the workbook's path, and each sheet is reported once.
  EXPECT_EQ(log.count_prefix("sheet Bomb of " + path + " left out: sheet Bomb holds more than"), 1u);
  EXPECT_EQ(log.count_prefix("sheet Broken of " + path + " left out: "), 1u);
  // The document says what was left out, without the server's paths.
  EXPECT_EQ((*doc)["warnings"], json::array({"Sheet Bomb was left out: sheet Bomb holds more than 5000000 cells",
                                             "Sheet Broken was left out: xl/worksheets/sheet2.xml: mismatched tag at "
                                             "line 1"}));
}

// Where one readable sheet is enough for a document with warnings, none at all makes the whole
// conversion fail. The error is then the bare reason, without the "was left out" wording.
TEST(Spreadsheet, AWorkbookWithNoReadableSheetFailsWithTheReason) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> sheets;
    std::string error;
  } cases[] = {
      {"malformed", {{"One", std::string("<row><c><v>1</c></row>")}}, "xl/worksheets/sheet1.xml: mismatched tag at line 1"},
      {"missing part", {{"One", std::nullopt}}, "missing part xl/worksheets/sheet1.xml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write_workbook(c.sheets, kStyles);
    auto doc = ExcelConverter::convert(path);
    fs::remove(path);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), c.error);
  }
}

// A file that is no .xlsx workbook is refused with what it is instead.
TEST(Spreadsheet, FilesThatAreNoWorkbookSayWhatTheyAre) {
  const std::string fixtures = PARSER_FIXTURES;
  const auto empty = fs::temp_directory_path() / ("parser-empty-" + std::to_string(::getpid()) + ".xlsx");
  // The streams below are temporaries, closed before convert opens the files: the first leaves a
  // file of zero bytes, the second a line of plain text under an .xlsx name.
  const auto text = fs::temp_directory_path() / ("parser-text-" + std::to_string(::getpid()) + ".xlsx");
  { std::ofstream(empty.string()); }
  { std::ofstream(text.string()) << "Name,Ort\n"; }
  struct Case {
    std::string path;
    std::string reason;
  } cases[] = {
      {fixtures + "/legacy-workbook.xls",
       "it is an Excel 97-2003 workbook (.xls), which is not read; save it as .xlsx and add it again"},
      {fixtures + "/encrypted-workbook.xlsx",
       "the workbook is protected by a password; remove the password and add it again"},
      {empty.string(), "the file is empty"},
      {text.string(), "it is not an Excel workbook (Not a zip archive)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto doc = ExcelConverter::convert(c.path);
    ASSERT_FALSE(doc);
    // The prefix is the same for all cases; only the reason after the path tells the user what to
    // do.
    EXPECT_EQ(doc.error(), "Cannot open " + c.path + ": " + c.reason);
  }
  // Only the two files made here are removed; the other two are fixtures.
  fs::remove(empty);
  fs::remove(text);
}
