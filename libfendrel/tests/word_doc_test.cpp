// The Word 97 reader: records of fixtures converted by LibreOffice, the list
// numbering rules on their own, and damaged files.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/walkers.hpp"
#include "doc/list_numbering.hpp"
#include "entry/application.hpp"
#include "model/json_writer.hpp"
#include "support/test_paths.hpp"
#include "test_support/compound_files.hpp"

namespace libfendrel {
namespace {

using nlohmann::json;

FileUrlParam request(bool table = true) {
    FileUrlParam r;
    r.fileType = "doc";
    r.table = table;
    r.image = true;
    return r;
}

json records(const std::vector<std::uint8_t>& bytes, const FileUrlParam& req = request()) {
    const WalkResult result = parse_doc_file(bytes, "doc-id", req);
    if (!result) return json{{"failure", result.error().message.value_or("null")}};
    json out = json::array();
    for (const Element& e : *result) out.push_back(json::parse(to_json(e)));
    return out;
}

std::vector<std::uint8_t> fixture(const char* name) { return testing::read_bytes(testing::fixture_path(name)); }

// type, text, fontSize, bold, autoNumbering, alignment, style, indent
json summary(const json& r) {
    return json::array(
        {r["type"], r["text"], r["fontSize"], r["bold"], r["autoNumbering"], r["alignment"], r["style"], r["indent"]});
}

TEST(WordDoc, FixtureGivesParagraphAndTableRecords) {
    const json got = records(fixture("word/features.doc"));
    ASSERT_TRUE(got.is_array()) << got.dump();
    const json expected = json::parse(R"([
      ["paragraph","Document heading",16.0,true,false,null,"Heading 1",0],
      ["paragraph","Plain text in the normal style.",11.0,false,false,null,"Normal",0],
      ["paragraph","Two leading spaces, centred.",11.0,false,false,"center","Normal",3256],
      ["paragraph","Right aligned.",11.0,false,false,"right","Normal",5953],
      ["paragraph","Justified.",11.0,false,false,"left","Normal",0],
      ["paragraph","Mark size wins.",14.0,false,false,null,"Normal",0],
      ["paragraph","Run size in whole points.",10.5,false,false,null,"Normal",0],
      ["paragraph","Complex script size.",11.0,false,false,null,"Normal",0],
      ["paragraph","First line\u000bsecond line",11.0,false,false,null,"Normal",0],
      ["paragraph","Second heading",16.0,true,false,null,"Heading 1",0],
      ["paragraph","Sub heading",14.0,true,false,null,"Heading 2",0],
      ["paragraph","【https://example.org/paper】",11.0,false,false,null,"Normal",0],
      ["paragraph","See \u0013 HYPERLINK \"https://example.org/\"\u0001\u0014the site\u0015 for more.",11.0,false,false,null,"Normal",0],
      ["paragraph","",11.0,false,false,null,"Normal",0],
      ["paragraph","Caption beside picture",11.0,false,false,null,"Normal",0],
      ["paragraph","",11.0,false,false,null,"Normal",0],
      ["paragraph","Before a page break.",11.0,false,false,null,"Normal",0],
      ["paragraph","After the break.",11.0,false,false,null,"Normal",0],
      ["table","Wide header\tTall\t\na1\tb1\t\na2\t\na3\tb3\tc3\t\n",-1.0,false,false,"left","normal",0],
      ["paragraph","After the table.",11.0,false,false,null,"Normal",0]])");
    ASSERT_EQ(got.size(), expected.size()) << got.dump(1);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(summary(got[i]), expected[i]) << "record " << i;
    for (const auto& r : got) {
        EXPECT_EQ(r["fontName"], nullptr);
        EXPECT_EQ(r["hasPageBreak"], nullptr);
        EXPECT_EQ(r["pageNo"], nullptr);
    }
}

TEST(WordDoc, TableCellsSpanColumnsByEdgesAndRowsByVerticalMerges) {
    const json got = records(fixture("word/features.doc"));
    const json& table = got[18];
    ASSERT_EQ(table["type"], "table");
    EXPECT_EQ(table["tableInfoDTO"]["text"], table["text"]);
    // text, columnIdx, rowInx, rowSpan, colSpan, size, bold, fontName
    const json expected = json::parse(R"([
      [["Wide header",0,0,1,2,12.0,true,"Times New Roman"],["Tall",1,0,1,1,11.0,false,"Times New Roman"]],
      [["a1",0,1,1,1,11.0,false,"Times New Roman"],["b1",1,1,2,1,11.0,false,"Times New Roman"]],
      [["a2",0,2,1,1,11.0,false,"Times New Roman"]],
      [["a3",0,3,1,1,11.0,false,"Times New Roman"],["b3",1,3,1,1,11.0,false,"Times New Roman"],["c3",2,3,1,1,11.0,false,"Times New Roman"]]])");
    json cells = json::array();
    for (const auto& row : table["tableInfoDTO"]["cells"]) {
        json out = json::array();
        for (const auto& c : row) {
            out.push_back({c["text"], c["columnIdx"], c["rowInx"], c["rowSpan"], c["colSpan"], c["size"], c["bold"],
                           c["fontName"]});
        }
        cells.push_back(out);
    }
    EXPECT_EQ(cells, expected);
}

// A merge's first cell counts the rows whose cell at its own position continues it: below
// a cell spanning two columns, the row's second cell is the middle one, not the merge.
TEST(WordDoc, RowSpansCountTheCellsAtTheSamePositionInTheRowsBelow) {
    const json got = records(fixture("word/spans.doc"));
    ASSERT_TRUE(got.is_array()) << got.dump();
    ASSERT_EQ(got.size(), 2u) << got.dump(1);
    const json& table = got[0];
    ASSERT_EQ(table["type"], "table");
    EXPECT_EQ(table["text"], "Wide\tMerged\t\nleft\tmiddle\t\n");
    // text, columnIdx, rowInx, rowSpan, colSpan
    const json expected = json::parse(R"([
      [["Wide",0,0,1,2],["Merged",1,0,1,1]],
      [["left",0,1,1,1],["middle",1,1,1,1]]])");
    json cells = json::array();
    for (const auto& row : table["tableInfoDTO"]["cells"]) {
        json out = json::array();
        for (const auto& c : row) out.push_back({c["text"], c["columnIdx"], c["rowInx"], c["rowSpan"], c["colSpan"]});
        cells.push_back(out);
    }
    EXPECT_EQ(cells, expected);
}

TEST(WordDoc, WithoutTablesTheirParagraphsAreDropped) {
    const json got = records(fixture("word/features.doc"), request(false));
    ASSERT_EQ(got.size(), 19u);
    for (const auto& r : got) EXPECT_EQ(r["type"], "paragraph");
    EXPECT_EQ(got.back()["text"], "After the table.");
}

TEST(WordDoc, ListParagraphsCarryWordNumbers) {
    const json got = records(fixture("word/numbering.doc"));
    ASSERT_TRUE(got.is_array()) << got.dump();
    std::vector<std::pair<std::string, bool>> texts;
    for (const auto& r : got) texts.emplace_back(r["text"], r["autoNumbering"]);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"Numbered lists", false},
        {"1.  Introduction", true},
        {"1.a.  Scope", true},
        {"1.b.  Terms", true},
        {"1.2.1.  Legal item", true},  // legal numbering prints every level in decimal
        {"2.  Methods", true},
        {"2.a.  Design", true},  // the deeper level restarts after a shallower one
        {"", false},             // an empty list paragraph still counts
        {"2.c.  After empty", true},
        {"Bullets follow", false},
        {"\u00B7  Bullet one", true},
        {"\u00B7  Bullet two", true},
        {"Roman list starting at three", false},
        {"III)  Third", true},
        {"IV)  Fourth", true},
        {"Restarted list", false},
        {"1.  Again one", true},
        {"1.a.  Again sub", true},
        {"Outside lists again.", false},
    };
    EXPECT_EQ(texts, expected);
}

TEST(WordDoc, ParsesThroughTheLibraryEntry) {
    const auto bytes = fixture("word/numbering.doc");
    const json answer = json::parse(
        parse_file_entry(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), "DOC"));
    EXPECT_EQ(answer["docType"], "doc");
    EXPECT_EQ(answer["autoNumbering"], true);
    EXPECT_EQ(answer["paragraphs"][1]["text"], "1.  Introduction");
    const auto docx = fixture("word/features.docx");
    const json as_docx =
        json::parse(parse_file_entry(reinterpret_cast<const char*>(docx.data()), static_cast<int>(docx.size()), "doc"));
    EXPECT_EQ(as_docx["docType"], "docx");
}

TEST(WordDoc, ParsesOnSeveralThreadsAtOnceAlike) {
    const auto doc_bytes = fixture("word/numbering.doc");
    const auto docx_bytes = fixture("word/features.docx");
    FileUrlParam docx_request = request();
    docx_request.fileType = "docx";
    auto both = [&] {
        json docx_records = json::array();
        const auto parsed = parse_docx_file(docx_bytes, "id", docx_request);
        for (const Element& e : *parsed) docx_records.push_back(to_json(e));
        return json{records(doc_bytes), docx_records};
    };
    const json expected = both();
    std::vector<json> results(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) results[t] = both();
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

// --- list numbering rules ------------------------------------------------

doc::LevelTuple level(const char16_t* text, const char* format = "decimal", std::int32_t start = 1,
                      std::int32_t restart = -1, bool legal = false) {
    return doc::LevelTuple{start, text, format, restart, legal};
}

std::vector<std::u16string> count(std::vector<doc::LevelTuple> levels, const std::vector<int>& sequence,
                                  const doc::Overrides& overrides = std::nullopt) {
    doc::ParagraphLevelCounter counter(std::move(levels));
    std::vector<std::u16string> out;
    for (int l : sequence) out.push_back(counter.increment_level(l, overrides));
    return out;
}

TEST(WordListNumbering, CountersFollowWordRules) {
    struct Case {
        const char* name;
        std::vector<doc::LevelTuple> levels;
        std::vector<int> sequence;
        std::vector<std::u16string> expected;
    };
    const std::vector<Case> cases = {
        {"consecutive", {level(u"%1.")}, {0, 0, 0}, {u"1. ", u"2. ", u"3. "}},
        {"nested", {level(u"%1."), level(u"%1.%2.")}, {0, 1, 1, 0, 1}, {u"1. ", u"1.1. ", u"1.2. ", u"2. ", u"2.1. "}},
        {"skipped levels start at their start values",
         {level(u"%1."), level(u"%1.%2."), level(u"%1.%2.%3.")},
         {2},
         {u"1.1.1. "}},
        {"no restart keeps counting",
         {level(u"%1."), level(u"%1.%2.", "decimal", 1, 0)},
         {0, 1, 1, 0, 1},
         {u"1. ", u"1.1. ", u"1.2. ", u"2. ", u"2.3. "}},
        {"bullet ignores its text", {level(u"%1.", "bullet")}, {0, 0}, {u"\u00B7 ", u"\u00B7 "}},
        {"legal prints decimals",
         {level(u"%1", "upperRoman"), level(u"%1.%2", "lowerLetter"), level(u"%1.%2.%3", "lowerRoman", 1, -1, true)},
         {0, 1, 2},
         {u"I ", u"I.a ", u"1.1.1 "}},
        {"start value", {level(u"(%1)", "lowerLetter", 3)}, {0, 0}, {u"(c) ", u"(d) "}},
        {"level without definition counts but shows nothing", {level(u"%1.")}, {0, 1, 0}, {u"1. ", u"", u"2. "}},
        {"placeholder beyond 32 bits prints 1", {level(u"%99999999999.")}, {0}, {u"1. "}},
        {"restart limit 1 restarts only below level 1",
         {level(u"%1."), level(u"%2."), level(u"%3.", "decimal", 1, 1)},
         {0, 1, 2, 1, 2, 0, 2},
         {u"1. ", u"1. ", u"1. ", u"2. ", u"2. ", u"2. ", u"1. "}},
    };
    for (const auto& c : cases) EXPECT_EQ(count(c.levels, c.sequence), c.expected) << c.name;
}

TEST(WordListNumbering, OverrideDefinitionAppliesToEveryLevel) {
    const doc::Overrides ov = std::vector<doc::LevelTuple>(2, level(u"<%1>", "upperLetter", 2));
    EXPECT_EQ(count({level(u"%1."), level(u"%1.%2.")}, {0, 1}, ov), (std::vector<std::u16string>{u"<B> ", u"<B> "}));
}

TEST(WordListNumbering, NegativeLevelIsRefused) {
    doc::ParagraphLevelCounter counter({level(u"%1.")});
    EXPECT_THROW(counter.increment_level(-1, std::nullopt), std::out_of_range);
}

TEST(WordListNumbering, NumberFormats) {
    const std::vector<std::tuple<const char*, int, std::u16string>> cases = {
        {"decimal", 0, u"0"},
        {"decimal", 42, u"42"},
        {"lowerLetter", 0, u""},
        {"lowerLetter", 1, u"a"},
        {"lowerLetter", 26, u"z"},
        {"lowerLetter", 27, u"aa"},
        {"lowerLetter", 52, u"az"},
        {"lowerLetter", 53, u"ba"},
        {"lowerLetter", 702, u"zz"},
        {"upperLetter", 703, u"AAA"},
        {"lowerRoman", 1994, u"mcmxciv"},
        {"upperRoman", 4000, u"MMMM"},
        {"upperRoman", 0, u""},
        {"ordinal", 1, u"1st"},
        {"ordinal", 11, u"11st"},
        {"ordinal", 12, u"12nd"},
        {"ordinal", 13, u"13rd"},
        {"ordinal", 24, u"24th"},
        {"decimalZero", 1, u"01"},
        {"decimalZero", 10, u"010"},
        {"bullet", 3, u""},
        {"none", 3, u""},
        {"chineseCounting", 14, u"十四"},
        {"japaneseCounting", 15, u""},
        {"somethingElse", 7, u"7"},
    };
    for (const auto& [format, n, expected] : cases) EXPECT_EQ(doc::format_count(format, n), expected) << format << n;
}

TEST(WordListNumbering, WordPlaceholdersBecomePercentNumbers) {
    const std::uint8_t two[9] = {1, 3, 0};
    EXPECT_EQ(doc::convert_number_text(std::u16string(u"\u0000.\u0001.", 4), two), u"%1.%2.");
    const std::uint8_t none[9] = {0};
    EXPECT_EQ(doc::convert_number_text(u"abc", none), u"abc");
    const std::uint8_t beyond[9] = {9};
    EXPECT_EQ(doc::convert_number_text(u"abc", beyond), u"abc");
    const std::uint8_t unordered[9] = {2, 1};
    EXPECT_EQ(doc::convert_number_text(std::u16string(u"(\u0000)", 3), unordered), u"(%1)");
}

// --- damaged input ---------------------------------------------------------

TEST(WordDoc, DamagedFilesFailOrParseWithoutCrashing) {
    const auto good = fixture("word/features.doc");
    std::vector<std::vector<std::uint8_t>> inputs;
    inputs.push_back({});
    inputs.push_back(std::vector<std::uint8_t>(4096, 0xFF));
    for (std::size_t cut : {8u, 512u, 1000u, 4096u, 6000u, 9000u, 12000u}) {
        inputs.emplace_back(good.begin(), good.begin() + static_cast<long>(std::min(cut, good.size())));
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        auto bytes = good;
        const int flips = 1 + i % 8;
        for (int k = 0; k < flips; ++k) {
            // Mostly the header, directory and file information block, where damage matters most.
            const std::size_t at =
                (k % 2 == 0) ? rng() % std::min<std::size_t>(bytes.size(), 2048) : rng() % bytes.size();
            bytes[at] = static_cast<std::uint8_t>(rng());
        }
        inputs.push_back(std::move(bytes));
    }
    const auto start = std::chrono::steady_clock::now();
    int failures = 0;
    for (const auto& bytes : inputs) {
        const WalkResult r = parse_doc_file(bytes, "id", request());
        if (!r) {
            ++failures;
            EXPECT_FALSE(r.error().message.value_or("").empty());
        }
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
    EXPECT_GE(failures, 9);
    const WalkResult not_word = parse_doc_file(std::vector<std::uint8_t>(2048, 0x41), "id", request());
    ASSERT_FALSE(not_word);
    EXPECT_EQ(*not_word.error().message, "not a compound document");
}

// A main stream whose container chain does not hold all its bytes fails with the chain's
// fault, rather than reading what little there is as the whole document.
TEST(WordDoc, AStreamItsChainCutsShortFailsAsABrokenChain) {
    namespace damage = test_support::compound_files;
    const auto good = fixture("word/features.doc");
    const std::string doc(good.begin(), good.end());
    const std::uint32_t main = damage::first_sector(doc, u"WordDocument");
    const std::vector<std::pair<const char*, std::string>> rows = {
        {"chain ending before the stream", damage::with_next_sector(doc, main, 0xFFFFFFFE)},
        {"size past the file", damage::with_entry_number(doc, u"WordDocument", 0x78, 0x7FFFFFF0)},
    };
    for (const auto& [name, bytes] : rows) {
        SCOPED_TRACE(name);
        const WalkResult r = parse_doc_file(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), "id", request());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.value_or(""), "broken sector chain in compound document");
    }
}

}  // namespace
}  // namespace libfendrel
