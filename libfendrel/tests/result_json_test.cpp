// The JSON form of the parse result: key order, nulls, number and text forms.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/json_writer.hpp"

namespace libfendrel {
namespace {

TEST(ResultJson, FloatsUseShortestRoundTripForm) {
    const std::pair<float, const char*> cases[] = {
        {12.0f, "12.0"},
        {-1.0f, "-1.0"},
        {0.1f, "0.1"},
        {595.0f, "595.0"},
        {0.5f, "0.5"},
        {0.001f, "0.001"},
        {1.0e7f, "1.0E7"},
        {1.0e-4f, "1.0E-4"},
        {3.4028235e38f, "3.4028235E38"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {123456.7f, "123456.7"},
        {9999999.0f, "9999999.0"},
        {1.2345e-5f, "1.2345E-5"},
        {841.89f, "841.89"},
        {std::numeric_limits<float>::quiet_NaN(), "\"NaN\""},
        {std::numeric_limits<float>::infinity(), "\"Infinity\""},
        {-std::numeric_limits<float>::infinity(), "\"-Infinity\""},
    };
    for (const auto& [value, expected] : cases) {
        std::string out;
        append_json_float(out, value);
        EXPECT_EQ(out, expected) << value;
    }
}

TEST(ResultJson, TextsEscapeOnlyQuotesBackslashAndControls) {
    const std::pair<std::string, const char*> cases[] = {
        {"a\nb\tc", R"("a\nb\tc")"},
        {std::string("x\x01y"), R"("x\u0001y")"},
        {std::string("\x1f"), R"("\u001F")"},
        {"\"q\" \\ /", R"("\"q\" \\ /")"},
        {"\b\f\r", R"("\b\f\r")"},
        {"中文 é", "\"中文 é\""},
        {std::string("bad\xff"
                     "byte"),
         R"("bad?byte")"},
    };
    for (const auto& [text, expected] : cases) {
        std::string out;
        append_json_string(out, text);
        EXPECT_EQ(out, expected);
    }
}

TEST(ResultJson, PdfElementWritesAllKeysInOrder) {
    Element e;
    e.type = "paragraph";
    e.text = "Hello";
    e.fontSize = 12.0f;
    e.fontName = "Helvetica";
    e.bold = false;
    e.autoNumbering = false;
    e.pageNo = 0;
    PdfFields pdf;
    pdf.x0 = 72.0f;
    pdf.y0 = 60.5f;
    pdf.x1 = 100.25f;
    pdf.y1 = 70.0f;
    pdf.pageWidth = 612.0f;
    pdf.pageHeight = 792.0f;
    pdf.pageRotation = 0.0f;
    pdf.alignment = "left";
    e.details = pdf;
    EXPECT_EQ(to_json(e), R"({"type":"paragraph","text":"Hello","fontSize":12.0,"fontName":"Helvetica","bold":false,)"
                          R"("tableInfoDTO":null,"autoNumbering":false,"index":null,"pageNo":0,"pageHeight":792.0,)"
                          R"("pageWidth":612.0,"hasPageBreak":null,"x0":72.0,"y0":60.5,"x1":100.25,"y1":70.0,)"
                          R"("pageRotation":0.0,"alignment":"left","rotation":0.0})");
}

TEST(ResultJson, WordTableAndHtmlElements) {
    Element table;
    table.type = "table";
    table.text = "a";
    CellMeta cell;
    cell.text = "a";
    cell.rowSpan = 2;
    table.tableInfoDTO = TableInfo{std::vector<std::vector<CellMeta>>{{cell}}, "a", std::nullopt, std::nullopt};
    table.details = WordFields{"left", "normal", 0};
    EXPECT_EQ(to_json(table),
              R"({"type":"table","text":"a","fontSize":null,"fontName":null,"bold":null,"tableInfoDTO":)"
              R"({"cells":[[{"text":"a","size":null,"bold":null,"alignment":null,"type":null,"columnIdx":null,)"
              R"("rowInx":null,"fontName":null,"horizontalAlignment":null,"verticalAlignment":null,"style":null,)"
              R"("italics":null,"rowSpan":2,"colSpan":null,"x0":null,"y0":null,"x1":null,"y1":null}]],)"
              R"("text":"a","tableIdx":null,"tableName":null},"autoNumbering":null,"index":null,"pageNo":null,)"
              R"("pageHeight":0.0,"pageWidth":0.0,"hasPageBreak":null,"alignment":"left","style":"normal",)"
              R"("indent":0})");

    Element html;
    html.type = "title";
    html.text = "T";
    html.details = HtmlFields{"id", "orig"};
    EXPECT_EQ(to_json(html),
              R"({"type":"title","text":"T","fontSize":null,"fontName":null,"bold":null,"tableInfoDTO":null,)"
              R"("autoNumbering":null,"index":null,"pageNo":null,"pageHeight":0.0,"pageWidth":0.0,)"
              R"("hasPageBreak":null})");
}

TEST(ResultJson, UnknownResultHasNullParagraphs) {
    ParseResult r;
    r.docType = "unknown";
    r.docId = "0b7f0c9e-3c57-4c1e-9a0e-5d8f2f6c2a11";
    EXPECT_EQ(to_json(r), R"({"docType":"unknown","paragraphs":null,"autoNumbering":false,)"
                          R"("docId":"0b7f0c9e-3c57-4c1e-9a0e-5d8f2f6c2a11"})");
}

}  // namespace
}  // namespace libfendrel
