// The .docx reader: records of a fixture built from known XML, small packages
// built in memory for single rules, and hostile packages.
#include <gtest/gtest.h>

#include <zip.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/walkers.hpp"
#include "entry/application.hpp"
#include "model/json_writer.hpp"
#include "support/test_paths.hpp"

namespace libfendrel {
namespace {

using nlohmann::json;

const char* const kNs =
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
const char* const kSect = R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)";

std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : entries) {
        zip_source_t* s = zip_source_buffer(archive, data.data(), data.size(), 0);
        zip_file_add(archive, name.c_str(), s, ZIP_FL_OVERWRITE);
    }
    zip_close(archive);
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, out.data(), out.size());
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

// A package with the given body (inside w:body) and optional styles part.
std::vector<std::uint8_t> docx(const std::string& body, const std::string& styles = "") {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml",
         R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
        {"_rels/.rels",
         R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)"},
        {"word/document.xml", std::string("<?xml version=\"1.0\"?><w:document ") + kNs + "><w:body>" + body + kSect +
                                  "</w:body></w:document>"},
    };
    if (!styles.empty()) {
        parts.emplace_back(
            "word/_rels/document.xml.rels",
            R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
        parts.emplace_back("word/styles.xml",
                           std::string("<?xml version=\"1.0\"?><w:styles ") + kNs + ">" + styles + "</w:styles>");
    }
    return make_zip(parts);
}

std::string style(const std::string& id, const std::string& rpr = "") {
    return R"(<w:style w:type="paragraph" w:styleId=")" + id + R"("><w:name w:val=")" + id + R"("/>)" +
           (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + "</w:style>";
}

std::string para(const std::string& text, const std::string& ppr = "", const std::string& rpr = "") {
    return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r>" +
           (rpr.empty() ? "" : "<w:rPr>" + rpr + "</w:rPr>") + R"(<w:t xml:space="preserve">)" + text +
           "</w:t></w:r></w:p>";
}

FileUrlParam request(bool table = true, bool image = true) {
    FileUrlParam r;
    r.fileType = "docx";
    r.table = table;
    r.image = image;
    return r;
}

json records(const std::vector<std::uint8_t>& bytes, const FileUrlParam& req = request()) {
    const WalkResult result = parse_docx_file(bytes, "doc-id", req);
    if (!result) return json{{"failure", result.error().message.value_or("null")}};
    json out = json::array();
    for (const Element& e : *result) out.push_back(json::parse(to_json(e)));
    return out;
}

// Fields of a Word record that the cases below compare.
json summary(const json& r) {
    return json{{"type", r["type"]},           {"text", r["text"]},   {"fontSize", r["fontSize"]},
                {"fontName", r["fontName"]},   {"bold", r["bold"]},   {"hasPageBreak", r["hasPageBreak"]},
                {"alignment", r["alignment"]}, {"style", r["style"]}, {"indent", r["indent"]}};
}

json row(const char* type, const char* text, json size, json font, bool bold, json page_break, const char* alignment,
         const char* style_id, int indent) {
    return json{{"type", type},           {"text", text},      {"fontSize", size},
                {"fontName", font},       {"bold", bold},      {"hasPageBreak", page_break},
                {"alignment", alignment}, {"style", style_id}, {"indent", indent}};
}

TEST(WordDocx, FixtureGivesOneRecordPerLinePictureAndTable) {
    const json got = records(testing::read_bytes(testing::fixture_path("word/features.docx")));
    ASSERT_TRUE(got.is_array()) << got.dump();
    const json n = nullptr;
    const std::string tall_png =
        "iVBORw0KGgoAAAANSUhEUgAAABAAAAAoCAIAAAB4uO32AAAAIElEQVR4nGNocFAgCTGMahjVMKphVMOohlENoxropQEANVcwHyHOAkAAAAAASUVORK5CYII=";
    const std::vector<json> expected = {
        row("paragraph", "Document heading", 11.0, n, false, false, "left", "Heading1", 0),
        row("paragraph", "Plain text in the normal style.", 11.0, n, false, false, "left", "normal", 0),
        // Two leading spaces: the second run is examined; centred on an 11906-wide page.
        row("paragraph", "Two leading spaces, centred.", 14.0, "Arial", true, false, "center", "normal", 3256),
        row("paragraph", "Right aligned.", 11.0, n, false, false, "right", "normal", 5953),
        row("paragraph", "Justified.", 11.0, n, false, false, "both", "normal", 0),
        row("paragraph", "Mark size wins.", 10.5, n, false, false, "left", "normal", 0),
        row("paragraph", "Run size in whole points.", 10.0, n, false, false, "left", "normal", 0),
        row("paragraph", "Complex script size.", 12.0, n, false, false, "left", "normal", 0),
        row("paragraph", "First line", 11.0, n, false, false, "left", "normal", 0),
        row("paragraph", "second line", 11.0, n, false, false, "left", "normal", 0),
        row("paragraph", "Second heading", 11.0, n, false, false, "left", "Heading1", 0),
        row("paragraph", "Sub heading", 11.0, n, false, false, "left", "Heading2", 0),
        row("image", "https://example.org/paper", 12.0, n, false, n, "left", "normal", 0),
        row("paragraph", "See the site for more.", 11.0, n, false, false, "left", "normal", 0),
        // The 16 x 16 picture is dropped; its paragraph keeps an empty record.
        row("paragraph", "", 11.0, n, false, false, "left", "normal", 0),
        row("image", tall_png.c_str(), -1.0, n, false, n, "left", "normal", 0),
        row("paragraph", "Caption beside picture", 11.0, n, false, false, "left", "normal", 0),
        row("image", tall_png.c_str(), -1.0, n, false, n, "left", "normal", 0),
        row("paragraph", "Before a page break.", 11.0, n, false, true, "left", "normal", 0),
        row("paragraph", "After the break.", 11.0, n, false, true, "left", "normal", 0),
        row("table", "Wide header\tTall\na1\tb1\t\na2\t\t\na3\tb3\tc3\n", 12.0, n, false, n, "center", "normal", 0),
        row("paragraph", "After the table.", 11.0, n, false, false, "left", "normal", 0),
    };
    ASSERT_EQ(got.size(), expected.size()) << got.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(summary(got[i]), expected[i]) << "record " << i;
}

TEST(WordDocx, TableCellsCarrySpansOfGridAndVerticalMerges) {
    const json got = records(testing::read_bytes(testing::fixture_path("word/features.docx")));
    const json* table = nullptr;
    for (const auto& r : got) {
        if (r["type"] == "table") table = &r;
    }
    ASSERT_NE(table, nullptr);
    EXPECT_EQ((*table)["tableInfoDTO"]["tableIdx"], nullptr);
    EXPECT_EQ((*table)["tableInfoDTO"]["text"], nullptr);
    // text, columnIdx, rowInx, rowSpan, colSpan, size, bold
    const json expected = json::parse(R"([
      [["Wide header",0,0,1,2,12.0,true],["Tall",1,0,3,1,-1.0,false]],
      [["a1",0,1,1,1,-1.0,false],["b1",1,1,2,1,-1.0,false]],
      [["a2",0,2,1,1,-1.0,false]],
      [["a3",0,3,1,1,-1.0,false],["b3",1,3,1,1,-1.0,false],["c3",2,3,1,1,-1.0,false]]])");
    json cells = json::array();
    for (const auto& r : (*table)["tableInfoDTO"]["cells"]) {
        json out = json::array();
        for (const auto& c : r) {
            out.push_back({c["text"], c["columnIdx"], c["rowInx"], c["rowSpan"], c["colSpan"], c["size"], c["bold"]});
            EXPECT_EQ(c["alignment"], "left");
            EXPECT_EQ(c["x0"], nullptr);
        }
        cells.push_back(out);
    }
    EXPECT_EQ(cells, expected);
}

TEST(WordDocx, RecordIsWrittenWithEveryWordKeyInOrder) {
    const WalkResult got = parse_docx_file(docx(para("Hello")), "doc-id", request());
    ASSERT_TRUE(got && got->size() == 1u);
    EXPECT_EQ(
        to_json(got->front()),
        R"({"type":"paragraph","text":"Hello","fontSize":12.0,"fontName":null,"bold":false,"tableInfoDTO":null,)"
        R"("autoNumbering":false,"index":null,"pageNo":null,"pageHeight":0.0,"pageWidth":0.0,"hasPageBreak":false,)"
        R"("alignment":"left","style":"normal","indent":0})");
}

struct SizeCase {
    const char* name;
    std::string styles;
    std::string body;
    std::vector<json> sizes;  // fontSize of each record
};

TEST(WordDocx, StyleSizesFillParagraphsWithoutSize) {
    const std::string heading = R"(<w:pStyle w:val="H1"/>)";
    const std::vector<SizeCase> cases = {
        {"style a with a size sets normal", style("a", R"(<w:sz w:val="21"/>)") + style("H1"), para("x"), {10.5}},
        {"no style a gives 12", style("Other"), para("x"), {12.0}},
        {"style a without size leaves none", style("a"), para("x"), {nullptr}},
        {"first heading size is learned",
         style("H1"),
         para("one", heading, R"(<w:sz w:val="32"/>)") + para("two", heading),
         {16.0, 16.0}},
        {"unsized heading takes its style definition",
         style("H1", R"(<w:sz w:val="32"/>)"),
         para("one", heading) + para("two", heading),
         {16.0, 16.0}},
        {"unsized undefined heading size gives 12", style("H1"), para("one", heading), {12.0}},
        {"paragraph mark size is kept in half points",
         style("Other"),
         para("x", R"(<w:rPr><w:sz w:val="21"/></w:rPr>)"),
         {10.5}},
        {"document default size when the run has none",
         R"(<w:docDefaults><w:rPrDefault><w:rPr><w:sz w:val="22"/></w:rPr></w:rPrDefault></w:docDefaults>)",
         para("x"),
         {11.0}},
    };
    for (const auto& c : cases) {
        const json got = records(docx(c.body, c.styles));
        ASSERT_TRUE(got.is_array()) << c.name << ": " << got.dump();
        ASSERT_EQ(got.size(), c.sizes.size()) << c.name;
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i]["fontSize"], c.sizes[i]) << c.name;
    }
}

TEST(WordDocx, ParagraphRulesTable) {
    struct Case {
        const char* name;
        std::string body;
        FileUrlParam req;
        json expected;  // summary of the only record, or a failure
    };
    const json n = nullptr;
    const std::vector<Case> cases = {
        {"link alone becomes an image record", para("\xE3\x80\x90http://a.example/x\xE3\x80\x91"), request(),
         row("image", "http://a.example/x", 12.0, n, false, n, "left", "normal", 0)},
        {"link without images stays a paragraph", para("\xE3\x80\x90http://a.example/x\xE3\x80\x91"),
         request(true, false),
         row("paragraph", "\xE3\x80\x90http://a.example/x\xE3\x80\x91", 12.0, n, false, false, "left", "normal", 0)},
        {"text around a link stays a paragraph", para("see \xE3\x80\x90http://a\xE3\x80\x91"), request(),
         row("paragraph", "see \xE3\x80\x90http://a\xE3\x80\x91", 12.0, n, false, false, "left", "normal", 0)},
        {"ideographic space counts in the indent, first run examined",
         R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>)"
         "\xE3\x80\x80"
         R"(x</w:t></w:r><w:r><w:t>y</w:t></w:r></w:p>)",
         request(), row("paragraph", "\xE3\x80\x80xy", 12.0, n, true, false, "left", "normal", 140)},
        {"tab examines the second run without indent",
         R"(<w:p><w:r><w:tab/></w:r><w:r><w:rPr><w:b/><w:rFonts w:ascii="Calibri"/></w:rPr><w:t>z</w:t></w:r></w:p>)",
         request(), row("paragraph", "z", 12.0, "Calibri", true, false, "left", "normal", 0)},
        {"carriage return removed and ends trimmed", para("  a&#13;b  "), request(),
         row("paragraph", "ab", 12.0, n, false, false, "left", "normal", 280)},
        {"undefined style keeps defaults after the failure",
         para("x", R"(<w:pStyle w:val="Nope"/><w:jc w:val="right"/>)"), request(),
         row("paragraph", "x", 12.0, n, false, n, "right", "normal", 0)},
    };
    for (const auto& c : cases) {
        const json got = records(docx(c.body, style("Other")), c.req);
        ASSERT_TRUE(got.is_array() && got.size() == 1) << c.name << ": " << got.dump();
        EXPECT_EQ(summary(got[0]), c.expected) << c.name;
    }
}

TEST(WordDocx, TablesOnlyWithoutTableRecordsFindNoParagraph) {
    const std::string table = R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
    EXPECT_EQ(records(docx(table), request(false, true)), (json{{"failure", "No paragraph was found!"}}));
    const json with = records(docx(table));
    ASSERT_EQ(with.size(), 1u);
    EXPECT_EQ(with[0]["text"], "a\n");
}

TEST(WordDocx, ListParagraphsGetNoNumber) {
    const json got = records(testing::read_bytes(testing::fixture_path("word/numbering.docx")));
    ASSERT_TRUE(got.is_array());
    for (const auto& r : got) EXPECT_EQ(r["autoNumbering"], false) << r["text"];
    EXPECT_EQ(got[1]["text"], "Introduction");
}

TEST(WordDocx, HostilePackagesFailQuicklyWithAMessage) {
    const auto good = docx(para("x"));
    std::string zeros(64u << 20, '\0');
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 10050; ++i) many.emplace_back("f" + std::to_string(i), "");
    std::string deep = "<w:p>";
    for (int i = 0; i < 200000; ++i) deep += "<w:hyperlink>";
    deep += "<w:r><w:t>deep</w:t></w:r>";
    for (int i = 0; i < 200000; ++i) deep += "</w:hyperlink>";
    deep += "</w:p>";
    const std::string huge_span =
        R"(<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val="2147483647"/><w:vMerge w:val="restart"/></w:tcPr><w:p/></w:tc></w:tr>)"
        R"(<w:tr><w:tc><w:tcPr><w:gridSpan w:val="99999999999999"/><w:vMerge/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>)";

    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> inputs = {
        {"empty", {}},
        {"random bytes", std::vector<std::uint8_t>(4096, 0x5A)},
        {"truncated", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"zip bomb", make_zip({{"word/document.xml", zeros}})},
        {"too many entries", make_zip(many)},
        {"no document part", make_zip({{"a.txt", "x"}})},
        {"malformed XML", make_zip({{"word/document.xml", "<w:document><w:body><w:p>"}})},
        {"external entity",
         make_zip({{"word/document.xml", R"(<!DOCTYPE d [<!ENTITY e SYSTEM "file:///etc/passwd">]><w:document )" +
                                             std::string(kNs) +
                                             "><w:body><w:p><w:r><w:t>&e;</w:t></w:r></w:p></w:body></w:document>"}})},
        {"deep nesting", docx(deep)},
        {"huge spans", docx(huge_span)},
    };
    for (const auto& [name, bytes] : inputs) {
        const auto start = std::chrono::steady_clock::now();
        const json got = records(bytes);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 20.0) << name;
        if (got.is_object()) {
            EXPECT_FALSE(got["failure"].get<std::string>().empty()) << name;
        } else {
            for (const auto& r : got) EXPECT_EQ(r["text"].get<std::string>().find("root:"), std::string::npos) << name;
        }
    }
    EXPECT_NE(records(make_zip({{"word/document.xml", zeros}})).dump().find("Zip bomb"), std::string::npos);
}

TEST(WordDocx, ParsesThroughTheLibraryEntry) {
    const auto bytes = testing::read_bytes(testing::fixture_path("word/features.docx"));
    const json answer = json::parse(
        parse_file_entry(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), "Docx"));
    EXPECT_EQ(answer["docType"], "docx");
    EXPECT_EQ(answer["autoNumbering"], false);
    ASSERT_EQ(answer["paragraphs"].size(), 22u);
    EXPECT_EQ(answer["paragraphs"][0]["text"], "Document heading");
    // A .doc file announced as docx is read as .doc.
    const auto doc = testing::read_bytes(testing::fixture_path("word/features.doc"));
    const json as_doc =
        json::parse(parse_file_entry(reinterpret_cast<const char*>(doc.data()), static_cast<int>(doc.size()), "docx"));
    EXPECT_EQ(as_doc["docType"], "doc");
}

}  // namespace
}  // namespace libfendrel
