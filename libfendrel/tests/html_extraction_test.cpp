// HTML extraction as a table of inputs and the records they give, plus the
// cutting rules on their own and hostile markup.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "dispatch/walkers.hpp"
#include "entry/application.hpp"
#include "html/html_extractor.hpp"

namespace libfendrel {
namespace {

using nlohmann::json;
using Records = std::vector<std::pair<std::string, std::string>>;  // type, text

// Gives the parser a view of the source's bytes with their explicit length, so no terminator is
// needed, and reduces each element to a type and text pair that a table row can state in full.
Records extract(const std::string& source) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(source.data());
    const WalkResult result = parse_html_file(Bytes(data, source.size()));
    // A non-fatal check, because GoogleTest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. A failed parse still fails the test, even for a row
    // that expects no records.
    EXPECT_TRUE(result.has_value());
    Records out;
    if (!result) return out;
    // Both fields are dereferenced unchecked: an HTML element must come with its type and its text
    // set.
    for (const Element& e : *result) out.emplace_back(*e.type, *e.text);
    return out;
}

TEST(HtmlExtraction, InputsAndTheirRecords) {
    struct Case {
        const char* name;
        std::string input;
        Records expected;
    };
    // Records are compared in order and in full. In a table's text a tab follows each cell, also
    // the last of a row, but not the table's final one: rows a, b and c, d give "a\tb\t\nc\td".
    // Rows with "\\n" hold a backslash and an n, not a line break. Each of the two malformed bytes
    // gives a replacement character of its own.
    const std::vector<Case> cases = {
        {"heading and paragraph",
         "<h2>Intro</h2>\n<p>Hello <b>world</b></p>\n",
         {{"title", "Intro"}, {"paragraph", "Hello world"}}},
        {"two paragraphs on one line", "<p>A</p><p>B</p>", {{"paragraph", "A"}, {"paragraph", "B"}}},
        {"image between texts",
         R"(<p>x</p><img src="//cdn.example.org/a.png">y)",
         {{"paragraph", "x"}, {"image", "//cdn.example.org/a.png"}, {"paragraph", "y"}}},
        {"two adjacent images",
         R"(<img src="http://a/1.png"><img src="http://a/2.png">)",
         {{"image", "http://a/1.png"}, {"image", "http://a/2.png"}}},
        {"table one cell per line between two openings",
         "<table>\n<tr>\n<td>a</td>\n<td>b</td>\n<tr>\n<td>c</td>\n<td>d</td>\n<table>\n",
         {{"table", "a\tb\t\nc\td"}}},
        {"one table keeps what follows it",
         "<table>\n<tr>\n<th>h1</th>\n<th>h2</th>\n</tr>\n<tr>\n<td>c</td>\n<td>d</td>\n</tr>\n</table>\n<p>after</p>\n",
         {{"table", "h1\th2\t\nc\td"}, {"paragraph", "after"}}},
        {"table open at the end keeps its cells",
         "<p>before</p>\n<table>\n<tr>\n<td>x</td>\n",
         {{"paragraph", "before"}, {"table", "x"}}},
        {"code block closed by the next code piece",
         "<pre><code>int x = 1;\nreturn x;\n<p>later <code>y</code></p>\n<div>end</div>\n",
         {{"code", "int x = 1;\nreturn x;"}, {"code", "later y"}, {"paragraph", "end"}}},
        {"code block open at the end keeps its text", "<pre><code>a();\nb();\n", {{"code", "a();\nb();"}}},
        {"list item", "<li>x</li>", {{"paragraph", "x"}}},
        {"escaped newline alone yields nothing", "\\n", {}},
        {"escaped newline splits a line", "<p>a</p>\\n<p>b</p>", {{"paragraph", "a"}, {"paragraph", "b"}}},
        {"map order decides the kind", "<p>text <h2>head</h2></p>", {{"paragraph", "text"}, {"title", "head"}}},
        {"h3 inside a div is a title", "<div><h3>T</h3></div>", {{"title", "T"}}},
        {"piece without text gives nothing", "<div></div>\n<p> </p>", {}},
        {"carriage returns end lines",
         "<p>a</p>\r<p>b</p>\r\n<p>c</p>",
         {{"paragraph", "a"}, {"paragraph", "b"}, {"paragraph", "c"}}},
        {"malformed bytes become replacement characters",
         "<p>a\xFF\xFE b</p>",
         {{"paragraph", "a\xEF\xBF\xBD\xEF\xBF\xBD b"}}},
        {"script content is not text", "<p>a<script>var x;</script>b</p>", {{"paragraph", "a b"}}},
        {"blocks are separated by a space", "<p>a<br>b</p>", {{"paragraph", "a b"}}},
    };
    // One mismatch does not stop the loop; the row's name tells which input failed.
    for (const auto& c : cases) EXPECT_EQ(extract(c.input), c.expected) << c.name;
}

TEST(HtmlExtraction, EveryRecordHasTheCommonKeysOnly) {
    const std::string page = "<h1>T</h1>\n<p>x</p>\n";
    // Goes through the entry point rather than the extractor, so the JSON writing is tested too.
    // The type is passed in capitals and comes back as "html".
    const std::string answer = parse_file_entry(page.data(), static_cast<int>(page.size()), "HTML");
    const json doc = json::parse(answer);
    EXPECT_EQ(doc["docType"], "html");
    // Fatal, since the loop below would pass without checking anything if the array were empty.
    ASSERT_EQ(doc["paragraphs"].size(), 2u);
    for (const auto& r : doc["paragraphs"]) {
        // The count catches an extra key, which the checks by name would miss; the HTML details
        // read in the next test, such as originalText, must not appear here.
        EXPECT_EQ(r.size(), 12u);
        EXPECT_EQ(r["fontSize"], -1.0);
        EXPECT_EQ(r["bold"], false);
        EXPECT_EQ(r["autoNumbering"], false);
        EXPECT_EQ(r["tableInfoDTO"], nullptr);
    }
    // Searches the raw answer because parsing loses what is tested here: the order of the keys,
    // and -1.0 being written with its decimal.
    EXPECT_NE(answer.find(R"({"type":"title","text":"T","fontSize":-1.0,"fontName":null,"bold":false,)"
                          R"("tableInfoDTO":null,"autoNumbering":false,"index":null,"pageNo":null,)"
                          R"("pageHeight":0.0,"pageWidth":0.0,"hasPageBreak":null})"),
              std::string::npos)
        << answer;
}

TEST(HtmlExtraction, ImagesKeepTheirSourceAndWorkingText) {
    const std::string page = R"(<img src="//x/a.png">)";
    const WalkResult r = parse_html_file(Bytes(reinterpret_cast<const std::uint8_t*>(page.data()), page.size()));
    // Fatal, as front() needs a record to exist.
    ASSERT_TRUE(r && r->size() == 1);
    EXPECT_EQ(*r->front().html()->identifier, "img");
    // The working text gains "http:" before a source that starts with "//", whereas the record's
    // text, as the table above shows, keeps the source as written.
    EXPECT_EQ(*r->front().html()->originalText, R"(<img src="http://x/a.png">)");
}

TEST(HtmlExtraction, CuttingRules) {
    using html::CutPattern;
    using html::SplitMode;
    using V = std::vector<std::string>;
    EXPECT_EQ(html::split_sentence(CutPattern::block_openings, "plain", SplitMode::back), V{"plain"});
    // Empty input gives one empty piece, not an empty list.
    EXPECT_EQ(html::split_sentence(CutPattern::block_openings, "", SplitMode::back), V{""});
    // Pieces overlap: one that starts at an opening runs on through the "<p" of the next, so
    // joining the pieces does not give the input back. The parentheses keep the macro from
    // splitting its arguments at the list's commas.
    EXPECT_EQ(html::split_sentence(CutPattern::block_openings, "x<p>A</p><p>B</p>", SplitMode::back),
              (V{"x", "<p>A</p><p", "<p>B</p>"}));
    // An opening at the very start leaves no empty piece before it.
    EXPECT_EQ(html::split_sentence(CutPattern::block_openings, "<pre>a", SplitMode::back), V{"<pre>a"});
    // Text after the last tag is kept even when empty, hence the final "".
    EXPECT_EQ(html::split_sentence(CutPattern::img_tags, "a<img src=1>b<img src=2>", SplitMode::separate),
              (V{"a", "<img src=1>", "b", "<img src=2>", ""}));
    // U+0085, a line break, ends an unclosed tag and stays with it. No empty piece is put between
    // adjacent tags.
    EXPECT_EQ(html::split_sentence(CutPattern::img_tags, "<img a\xC2\x85<img b>", SplitMode::separate),
              (V{"<img a\xC2\x85", "<img b>", ""}));
    // With neither ">" nor a line break to end it, nothing counts as a tag and the input stays
    // whole.
    EXPECT_EQ(html::split_sentence(CutPattern::img_tags, "<img a<img b", SplitMode::separate), V{"<img a<img b"});
    // This mode drops the tags and, unlike the separate mode, adds no empty piece at the end, so a
    // lone tag gives an empty list.
    EXPECT_EQ(html::split_sentence(CutPattern::img_tags, "<img src=1>", SplitMode::other), V{});
    EXPECT_EQ(html::split_sentence(CutPattern::img_tags, "a<img src=1>", SplitMode::other), V{"a"});
}

TEST(HtmlExtraction, HostileMarkupFinishesQuickly) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Sizes are chosen so that work growing with the square of the input, or recursion per nesting
    // level, would show: a million spans nest a million deep, and the one line holds 20 MiB of
    // letters.
    const std::vector<std::pair<const char*, std::string>> inputs = {
        {"deep unclosed spans", "<p>" + repeat("<span>", 1000000) + "deep"},
        {"deep unclosed formatting", "<p>" + repeat("<b>", 1000000) + "deep"},
        {"deep closed spans", "<p>" + repeat("<span>", 5000) + "deep" + repeat("</span>", 5000) + "</p>"},
        {"wide list", "<ul>" + repeat("<li>item</li>", 200000) + "</ul>"},
        {"many divs", repeat("<div>x", 100000)},
        {"nested tables", repeat("<table><tr><td>", 100000)},
        {"invalid bytes", repeat("\xC3\x28\xF0\x90\x28\xBC\xFF", 100000)},
        {"one huge line", "<p>" + std::string(20u << 20, 'a') + "</p>"},
        {"unclosed images", repeat("<img ", 200000)},
        {"images cut by line breaks", repeat("<img \xE2\x80\xA8", 200000)},
    };
    for (const auto& [name, input] : inputs) {
        // The inputs are built beforehand, so the time covers the parse alone; it is compared once
        // the call has returned.
        const auto start = std::chrono::steady_clock::now();
        const WalkResult r = parse_html_file(Bytes(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
        EXPECT_TRUE(r.has_value()) << name;
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0) << name;
    }
    // Finishing in time is not enough: the text under a million unclosed spans must still come
    // out, as one paragraph.
    const std::string deep = "<p>" + repeat("<span>", 1000000) + "deep";
    EXPECT_EQ(extract(deep), (Records{{"paragraph", "deep"}}));
}

}  // namespace
}  // namespace libfendrel
