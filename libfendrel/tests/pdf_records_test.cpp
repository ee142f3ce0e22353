// Word and line records of the PDF reader: what the layout rules make of the
// fixture pages, and the rules for ranges, joining, rotation and page bounds.
#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <array>
#include <algorithm>
#include <sstream>
#include <map>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "dispatch/dispatcher.hpp"
#include "log/log.hpp"
#include "model/json_writer.hpp"
#include "pdf/actual_text.hpp"
#include "pdf/document_budget.hpp"
#include "pdf/font_weight.hpp"
#include "pdf/glyph_collector.hpp"
#include "pdf/page_task.hpp"
#include "pdf/pdf_parser.hpp"
#include "pdf/poppler_setup.hpp"
#include "pdf/text_stripper.hpp"
#include "support/glyph_dump.hpp"
#include "support/test_paths.hpp"
#include "test_support/hostile_files.hpp"

namespace libfendrel {
namespace {

using testing::fixture_path;
using testing::read_bytes;

struct Expected {
    int page;
    std::string text;
    float x0, y0, x1, y1, font_size;
    std::string font_name;
    bool bold;
    std::string alignment;
};

Elements records_of(const std::string& fixture) {
    const auto bytes = read_bytes(fixture_path("pdf/" + fixture));
    auto parse = pdf::parse_pdf(bytes, "test");
    EXPECT_TRUE(parse.has_value());
    return parse && parse->elements ? *parse->elements : Elements{};
}

// The text of each record of the fixture, in order.
std::vector<std::string> texts_of(const std::string& fixture) {
    std::vector<std::string> texts;
    for (const auto& r : records_of(fixture)) texts.push_back(r.text.value_or(""));
    return texts;
}

void expect_records(const std::string& fixture, const std::vector<Expected>& expected) {
    SCOPED_TRACE(fixture);
    const auto records = records_of(fixture);
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& r = records[i];
        const auto& e = expected[i];
        const auto& p = *r.pdf();
        SCOPED_TRACE(e.text);
        EXPECT_EQ(r.type, "paragraph");
        EXPECT_EQ(r.pageNo, e.page);
        EXPECT_EQ(r.text, e.text);
        EXPECT_NEAR(*p.x0, e.x0, 1e-3);
        EXPECT_NEAR(*p.y0, e.y0, 1e-3);
        EXPECT_NEAR(*p.x1, e.x1, 1e-3);
        EXPECT_NEAR(*p.y1, e.y1, 1e-3);
        EXPECT_EQ(r.fontSize, e.font_size);
        EXPECT_EQ(r.fontName, e.font_name);
        EXPECT_EQ(r.bold, e.bold);
        EXPECT_EQ(p.alignment, e.alignment);
        EXPECT_EQ(r.autoNumbering, false);
    }
}

TEST(PdfRecords, StandardFontsPage) {
    // Baselines are measured down from the top (792); a line's top is the
    // baseline less the glyph height (half the font box, 578/1000 em for
    // Helvetica). Words 4 points apart join; 34 points apart they join only
    // within a twentieth of the page width (30 points), so "four" stays apart.
    // 11.6-point text rounds to 12, 11.4-point text to 11. A tab has no glyph
    // in the standard font yet advances by the missing-glyph box (the rise
    // of 3 set earlier still holds); it parts the words as a space does.
    // "outside" starts beyond the page and is dropped.
    expect_records("base14.pdf",
                   {{0, "Hello world, plain text.", 72, 85.064f, 189.372f, 92, 12, "Helvetica", false, "left"},
                    {0, "KernedWA VE", 72, 105.064f, 147.588f, 112, 12, "Helvetica", false, "left"},
                    {0, "Bold title", 72, 135.3126f, 117.4372f, 142, 12, "Times-Bold", true, "left"},
                    {0, "Smaller", 72, 155.4279f, 109.9962f, 162, 11, "Times-Bold", true, "left"},
                    {0, "S p a c e d o u t", 72, 186.725f, 189, 192, 10, "Courier", false, "left"},
                    {0, "raised", 198, 183.725f, 234, 189, 10, "Courier", false, "center"},
                    {0, "gap of", 72, 212.064f, 106.008f, 219, 12, "Helvetica", false, "left"},
                    {0, "four", 140, 212.064f, 160.676f, 219, 12, "Helvetica", false, "left"},
                    {0, "Scaled", 72, 257.096f, 145.368f, 267.5f, 18, "Helvetica", false, "left"},
                    {0, "Centred", 260, 302.064f, 302.684f, 309, 12, "Helvetica", false, "center"},
                    {0, "tab inside", 72, 332.064f, 123.024f, 339, 12, "Helvetica", false, "left"},
                    {0, "iiiil...lll:: word", 72, 362.064f, 139.332f, 369, 12, "Helvetica", false, "left"}});
}

TEST(PdfRecords, FontNamesCropBoxMarksAndScripts) {
    expect_records(
        "truetype.pdf",
        {{0, "Embedded TrueType text", 72, 84.758f, 224.724f, 92, 12, "ABCDEF+DejaVuSans", false, "left"},
         {0, "Subset bold name", 72, 113.551f, 198.896f, 122, 14, "DejaVuSans-Bold", true, "left"},
         {0, "Small (9pt) line with digits 0123", 72, 146.5685f, 216.189f, 152, 9, "ABCDEF+DejaVuSans", false, "left"},
         {0, "tab first", 72, 174.758f, 118.944f, 182, 12, "ABCDEF+DejaVuSans", false, "left"}});
    // Measured from the crop box's corner (50, 60) in a 450 x 640 page; text
    // above the box is dropped, and of a line entering it from the left the glyphs
    // that reach into the box are read, from the box's edge.
    expect_records("cropbox.pdf",
                   {{0, "Inside the crop box", 50, 93.064f, 151.388f, 100, 12, "Helvetica", false, "left"},
                    {0, "dge entering", 0, 393.064f, 64.712f, 400, 12, "Helvetica", false, "left"}});
    expect_records("combining.pdf", {{0, "cafe\u0301", 72, 85.304f, 91.98f, 92, 12, "Times-Roman", false, "left"},
                                     {0, "voila\u0300", 72, 105.304f, 96, 112, 12, "Times-Roman", false, "left"},
                                     {0, "final", 72, 125.304f, 93.336f, 132, 12, "Times-Roman", false, "left"}});
    expect_records("rtl.pdf", {{0, "(שלום)", 72, 83.614f, 113.888f, 92, 14, "DejaVuSans", false, "left"},
                               {0, "كتاب", 72, 113.614f, 100.336f, 122, 14, "DejaVuSans", false, "left"},
                               {0, "abc", 72, 143.614f, 97.172f, 152, 14, "DejaVuSans", false, "left"}});
    expect_records("duplicates.pdf",
                   {{0, "Fake bold", 72, 84.86f, 128.016f, 92, 12, "Helvetica-Bold", true, "left"},
                    {0, "Not a copy", 72, 104.86f, 133.344f, 112, 12, "Helvetica-Bold", true, "left"}});
    // No descriptor: the size operand itself; no name: "".
    expect_records("type3.pdf", {{0, "abba ab", 72, 85, 132, 92, 20, "", false, "left"}});
    expect_records("type0_no_tounicode.pdf",
                   {{0, "Composite font text", 72, 86.192f, 191.448f, 92, 12, "DejaVuSans", false, "left"}});
}

TEST(PdfRecords, FontNamesThatMarkABoldWeightAreBold) {
    const std::pair<std::string_view, bool> cases[] = {
        {"Times-Bold", true},
        {"ABCDEF+Times-BoldItalic", true},
        {"Arial-BoldMT", true},
        {"TimesNewRomanPS-BoldItalicMT", true},
        {"Arial,Bold", true},
        {"NimbusRomNo9L-Medi", true},
        {"XYZABC+NimbusRomNo9L-MediItal", true},
        {"MinionPro-Semibold", true},
        {"NotoSans-SemiBold", true},
        {"Univers-Demi", true},
        {"Helvetica-Black", true},
        {"ArialBlack", true},
        {"SourceSansPro-Heavy", true},
        {"CMBX12", true},
        {"ABCDEF+SFBX1000", true},
        {"NimbusRomNo9L-Regu", false},
        {"Roboto-Medium", false},
        {"Times-Italic", false},
        {"CMR10", false},
        {"Medici-Regular", false},
        {"", false},
    };
    for (const auto& [name, bold] : cases) EXPECT_EQ(pdf::name_marks_bold(name), bold) << name;
}

TEST(PdfRecords, BoldFacesOfATimesPaperAreBold) {
    // pdflatex names Times' bold faces "-Medi" and "-MediItal": the heading and the
    // lead-in are bold, the body is not; the blank-page notice is the second page's text,
    // and the third's, where it is set at 45 degrees (read along the page's axes, slanted
    // text fell apart into pieces of two or three letters).
    std::vector<std::pair<std::string, bool>> lines;
    for (const auto& r : records_of("weights.pdf")) lines.emplace_back(r.text.value_or(""), r.bold.value_or(false));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], std::make_pair(std::string("1 Introduction"), true));
    EXPECT_FALSE(lines[1].second) << lines[1].first;
    EXPECT_EQ(lines[3].first.rfind("A bold italic lead-in", 0), 0u) << lines[3].first;
    EXPECT_TRUE(lines[3].second);
    EXPECT_EQ(lines[4], std::make_pair(std::string("Sans serif bold and then regular text again."), true));
    EXPECT_EQ(lines[5], std::make_pair(std::string("This page is intentionally left blank"), false));
    EXPECT_EQ(lines[6], std::make_pair(std::string("This page is intentionally left blank"), false));
}

TEST(PdfRecords, ArticleBeadsOrderTheText) {
    // The right column's bead comes first in the page's thread; text outside
    // every bead goes before the first bead it lies left of or above.
    std::vector<std::string> texts;
    for (const auto& r : records_of("beads.pdf")) texts.push_back(*r.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"Title above", "Footer below", "Right column one", "Right column two",
                                               "Left column one", "Left column two"}));
}

TEST(PdfRecords, RotatedPagesSwapTheirSize) {
    const auto records = records_of("rotated.pdf");
    for (const auto& r : records) {
        const auto& p = *r.pdf();
        const float rotation = 90.0f * static_cast<float>(*r.pageNo);
        EXPECT_EQ(p.pageRotation, rotation);
        const bool sideways = rotation == 90 || rotation == 270;
        EXPECT_EQ(*p.pageWidth, sideways ? 792.0f : 612.0f);
        EXPECT_EQ(*p.pageHeight, sideways ? 612.0f : 792.0f);
    }
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[1].text, "Upward caption");
    EXPECT_EQ(records[1].pdf()->rotation, 90.0f);
}

TEST(PdfRecords, RotatedTextGivesTheReferenceWords) {
    // Pages turned by 0, 90, 180 and 270 degrees, each with text running in all four
    // directions: the lines of each page are the reference engine's (read by position).
    const auto texts = testing::oracle_texts({fixture_path("pdf/rotated.pdf")});
    ASSERT_TRUE(texts.failure.empty()) << texts.failure;
    std::map<int, std::vector<std::string>> reference, ours;
    int page = -1;
    std::istringstream in(texts.dumps.at("rotated.pdf"));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#file", 0) == 0) continue;
        if (line.rfind("#page\t", 0) == 0) {
            page = std::stoi(line.substr(6));
            continue;
        }
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) reference[page].push_back(line);
    }
    for (const auto& r : records_of("rotated.pdf")) ours[*r.pageNo].push_back(r.text.value_or(""));
    ASSERT_EQ(reference.size(), 4u);
    for (auto& [p, lines] : reference) {
        std::sort(lines.begin(), lines.end());
        std::sort(ours[p].begin(), ours[p].end());
        EXPECT_EQ(ours[p], lines) << "page " << p;
    }
}

TEST(PdfRecords, RotatedTextLiesWhereThePageShowsIt) {
    // Each line of the pages turned by 0, 90, 180 and 270 degrees, in all four text
    // directions, where the page as shown draws it (the boxes poppler gives its words),
    // also upside down and running downwards on the turned page: within a glyph's width
    // (a sideways line's box may end before its last glyph), never mirrored about the
    // page's middle.
    struct Case {
        int page;
        std::string text;
        std::array<float, 4> box;  // x0 y0 x1 y1, y down from the top of the page as shown
    };
    const std::vector<Case> cases = {
        {0, "Page rotated 0", {72.0f, 83.4f, 150.7f, 94.5f}},     {0, "Upward caption", {292.8f, 422.5f, 302.1f, 492.0f}},
        {0, "Downward note", {397.9f, 292.0f, 407.2f, 361.5f}},   {0, "Upside down", {442.2f, 589.9f, 500.0f, 599.2f}},
        {1, "Page rotated 90", {697.5f, 72.0f, 708.6f, 157.4f}},  {1, "Upward caption", {300.0f, 292.8f, 369.5f, 302.1f}},
        {1, "Downward note", {430.5f, 397.9f, 500.0f, 407.2f}},   {1, "Upside down", {192.8f, 442.2f, 202.1f, 500.0f}},
        {2, "Page rotated 180", {447.9f, 697.5f, 540.0f, 708.6f}}, {2, "Upward caption", {309.9f, 300.0f, 319.2f, 369.5f}},
        {2, "Downward note", {204.8f, 430.5f, 214.1f, 500.0f}},   {2, "Upside down", {112.0f, 192.8f, 169.8f, 202.1f}},
        {3, "Page rotated 270", {83.4f, 447.9f, 94.5f, 540.0f}},  {3, "Upward caption", {422.5f, 309.9f, 492.0f, 319.2f}},
        {3, "Downward note", {292.0f, 204.8f, 361.5f, 214.1f}},   {3, "Upside down", {589.9f, 112.0f, 599.2f, 169.8f}},
    };
    const auto records = records_of("rotated.pdf");
    for (const auto& c : cases) {
        const auto r = std::find_if(records.begin(), records.end(),
                                    [&](const Element& e) { return *e.pageNo == c.page && e.text == c.text; });
        ASSERT_NE(r, records.end()) << c.page << " " << c.text;
        const auto& p = *r->pdf();
        const std::array<float, 4> box = {*p.x0, *p.y0, *p.x1, *p.y1};
        for (std::size_t k = 0; k < 4; ++k)
            EXPECT_NEAR(box[k], c.box[k], 8.0f) << "page " << c.page << " " << c.text << " edge " << k;
    }
}

// White-space separated words of a text, counted.
std::map<std::string, int> words_of(const std::string& text) {
    std::map<std::string, int> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) ++out[w];
    return out;
}

// Word F1 of a text against a reference text.
double word_f1(const std::string& text, const std::string& reference) {
    const auto a = words_of(text), b = words_of(reference);
    int common = 0, na = 0, nb = 0;
    for (const auto& [w, n] : a) {
        na += n;
        if (auto it = b.find(w); it != b.end()) common += std::min(n, it->second);
    }
    for (const auto& [w, n] : b) nb += n;
    if (common == 0) return 0;
    const double p = static_cast<double>(common) / na, r = static_cast<double>(common) / nb;
    return 2 * p * r / (p + r);
}

// The reference engine's text of each file (by file name), its lines in page order.
std::map<std::string, std::string> reference_texts(const std::vector<std::filesystem::path>& pdfs) {
    const auto texts = testing::oracle_texts(pdfs);
    EXPECT_TRUE(texts.failure.empty()) << texts.failure;
    std::map<std::string, std::string> out;
    for (const auto& [name, dump] : texts.dumps) {
        std::istringstream in(dump);
        for (std::string line; std::getline(in, line);)
            if (line.rfind('#', 0) != 0) out[name] += line + "\n";
    }
    return out;
}

// What poppler's own text extractor makes of a fixture.
std::string pdftotext_text(const std::filesystem::path& pdf) {
    std::string text;
    FILE* p = popen(("pdftotext '" + pdf.string() + "' - 2>/dev/null").c_str(), "r");
    EXPECT_NE(p, nullptr);
    if (!p) return text;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << "pdftotext (poppler-utils) must run";
    return text;
}

std::string our_text(const std::string& fixture) {
    std::string text;
    for (const auto& r : records_of(fixture)) text += r.text.value_or("") + "\n";
    return text;
}

TEST(PdfRecords, KoreanTablesFromLibreOfficeAgreeWithTheReferenceAsAnotherExtractorDoes) {
    // Hangul words are set off by spaces narrower than the allowance of their wide glyphs,
    // and numbers by the gap LibreOffice leaves between Latin and Hangul text.
    const auto pdf = fixture_path("pdf/korean_tables.pdf");
    const std::string reference = reference_texts({pdf})["korean_tables.pdf"];
    const std::string ours = our_text("korean_tables.pdf");
    const double ours_f1 = word_f1(ours, reference), other_f1 = word_f1(pdftotext_text(pdf), reference);
    EXPECT_GT(other_f1, 0.9);
    EXPECT_GE(ours_f1, other_f1) << ours;
}

TEST(PdfRecords, ReplacementTextStandsForTheGlyphsOfItsSpan) {
    const auto boxes = [] {
        std::vector<pdf::Glyph> glyphs(4);
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            auto& g = glyphs[i];
            g.text = U"\u25A1";
            g.a = g.d = 12;
            g.e = 72 + 5.0f * static_cast<float>(i);
            g.end_x = g.e + 5;
            g.widths = pdf::Widths(5);
        }
        return glyphs;
    };
    auto glyphs = boxes();
    pdf::replace_with_actual_text(glyphs, 1, U"\u0915\u094D\u0937");  // the last three boxes are one cluster
    ASSERT_EQ(glyphs.size(), 2u);
    EXPECT_EQ(glyphs[0].text, U"\u25A1");
    EXPECT_EQ(glyphs[1].text, U"\u0915\u094D\u0937");
    EXPECT_TRUE(glyphs[1].replacement_text);
    EXPECT_EQ(glyphs[1].e, 77.0f);
    EXPECT_EQ(glyphs[1].end_x, 92.0f);
    ASSERT_EQ(glyphs[1].widths.size(), 3u);
    EXPECT_EQ(glyphs[1].widths[2], 5.0f);

    glyphs = boxes();
    pdf::replace_with_actual_text(glyphs, 4, U"nothing drawn");  // a span without glyphs adds no text
    EXPECT_EQ(glyphs.size(), 4u);
    pdf::replace_with_actual_text(glyphs, 2, U"");  // an empty replacement hides its glyphs
    EXPECT_EQ(glyphs.size(), 2u);
}

TEST(PdfRecords, HangulWordsSetApartByGapsAloneStayApart) {
    // No space glyph anywhere, nor one in the font: the words of each line are set apart
    // by gaps of 0.18, 0.22, 0.26 and 0.32 em, narrower than the allowance of glyphs a
    // whole em wide. pdftotext parts them; the reference engine joins the first three
    // lines into one word each.
    const std::string source =
        "이 보고서는 주요 도시의 인구와 면적을 정리한 것이다.\n"
        "각 도시의 특징을 간단히 적었으며 자료는 공개 자료를 바탕으로 하였다.\n"
        "서울은 대한민국의 수도이자 가장 큰 도시로 정치와 경제의 중심지이다.\n"
        "한강이 도시를 가로질러 흐르며 많은 다리가 남북을 잇는다.\n";
    const std::string ours = our_text("korean_gaps.pdf");
    EXPECT_EQ(ours, source);
    EXPECT_GE(word_f1(ours, source), word_f1(pdftotext_text(fixture_path("pdf/korean_gaps.pdf")), source));
}

TEST(PdfRecords, EveryScriptOfALibreOfficeDocumentReadsAsItsSource) {
    // Six scripts whose glyphs are shaped clusters, marks without an advance (anchored
    // at the end of their letter or before it) and right-to-left text; and the same
    // document exported where no font has them, every glyph an empty box that only the
    // marked content's replacement text names. Both extractors of reference read the
    // words of the source less well: the reference engine knows no replacement text,
    // pdftotext places marks and clusters worse.
    std::ifstream in(fixture_path("pdf/scripts.txt"));
    const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(source.empty());
    const char* const fixtures[] = {"scripts.pdf", "scripts_missing_fonts.pdf"};
    auto references = reference_texts({fixture_path("pdf/scripts.pdf"), fixture_path("pdf/scripts_missing_fonts.pdf")});
    for (const char* fixture : fixtures) {
        SCOPED_TRACE(fixture);
        const auto pdf = fixture_path(std::string("pdf/") + fixture);
        const std::string ours = our_text(fixture);
        const double ours_f1 = word_f1(ours, source);
        EXPECT_GE(ours_f1, 0.95) << ours;
        EXPECT_GE(ours_f1, word_f1(pdftotext_text(pdf), source));
        EXPECT_GE(ours_f1, word_f1(references[fixture], source));
    }
}

TEST(PdfRecords, RightToLeftLinesAndStackedMarksReadAsTheirSource) {
    // Hebrew and Arabic paragraphs (lam-alef ligatures among the words), right-to-left
    // lines holding Latin words and numbers, whose pieces LibreOffice draws one after
    // another in written order (a year and its period at a line's end, a vowel sign
    // drawn without an advance on the edge between two Arabic letters), and Thai and
    // Bengali letters that carry two marks (a candrabindu set apart after its vowel
    // sign) in Noto and in Lohit, whose consonants before a vowel sign may come with a
    // replacement text of their own; with the script's fonts, and where only DejaVu is
    // there and replacement text names the boxes. Lines of a plain text through the office suite's text
    // import: Hebrew whose numbers and signs come in a font of another height, Arabic
    // whose vowel signs have an advance, Bengali whose spaces are drawn after its
    // letters; lines of both directions through the text import, which sets each line left
    // to right, and right-to-left paragraphs as full of Latin words as of Hebrew ones, set at
    // the left edge. Thai set by XeTeX, which draws sara am as two glyphs around the tone mark.
    // Hebrew sentences that end in a number after a Latin word or in a Latin word and its full
    // stop, and one with as many Latin words as Hebrew ones, under a Latin line: through the
    // text import, as right-to-left paragraphs of a document, and printed by a browser, which
    // draws every line from its left end.
    const struct {
        const char* pdf;
        const char* source;
    } cases[] = {{"rtl_and_marks.pdf", "rtl_and_marks.txt"},
                 {"rtl_and_marks_missing_fonts.pdf", "rtl_and_marks.txt"},
                 {"plain_text_lines.pdf", "plain_text_lines.txt"},
                 {"mixed_direction_lines.pdf", "mixed_direction_lines.txt"},
                 {"rtl_latin_paragraphs.pdf", "rtl_latin_paragraphs.txt"},
                 {"bengali_lohit.pdf", "bengali_lohit.txt"},
                 {"thai_marks.pdf", "thai_marks.txt"},
                 {"rtl_sentence_ends.pdf", "rtl_sentence_ends.txt"},
                 {"rtl_sentence_ends_office.pdf", "rtl_sentence_ends.txt"},
                 {"rtl_sentence_ends_browser.pdf", "rtl_sentence_ends.txt"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pdf);
        std::ifstream in(fixture_path(std::string("pdf/") + c.source));
        const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(source.empty());
        EXPECT_EQ(our_text(c.pdf), source);
    }
}

TEST(PdfRecords, CharactersOfAFallbackFontDrawnAfterTheirLineKeepTheirPlace) {
    // The office suite draws the characters its font lacks (an Extension B character,
    // circled numbers) after the rest of the line, in the gaps it left for them. The
    // words read in the order of the text (the fonts' heights part a line's records).
    const auto words = [](std::istream&& in) {
        std::vector<std::string> out;
        for (std::string w; in >> w;) out.push_back(w);
        return out;
    };
    const auto source = words(std::ifstream(fixture_path("pdf/fallback_font_lines.txt")));
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(words(std::istringstream(our_text("fallback_font_lines.pdf"))), source);
}

TEST(PdfRecords, ABulletDrawnAfterItsTightlyTrackedItemOpensIt) {
    // Each letter of the items starts inside the one before; the bullets, drawn after
    // their items, stand right before them and open their lines.
    EXPECT_EQ(texts_of("tracked_bullets.pdf"),
              (std::vector<std::string>{"\u2022 baisse de la pression", "\u2022 hausse du volume", "Fin de la liste"}));
}

TEST(PdfRecords, ScriptsSetApartFromTheirLettersAreWordsOfTheirOwnAndFootnoteMarksStay) {
    // Read as pdftotext reads the page: a raised script set after its letter's italic
    // correction and a letter after a raised script stand apart, while scripts and
    // footnote marks that abut their letters stay in their words, and a footnote's mark
    // opens its first word.
    const std::vector<std::string> expected = {
        "The deceleration parameter q vol of the volume is negative,",
        "and qvol is not. The fit explains the data with r2 = 0.9 and a",
        "variance σ 2 of the noise, as z 2 +O(z 3) and d2 DL show. The",
        "act was signed into law by1 the governor, and the rooms2",
        "stayed open.",
        "1The",
        "act covers every library of the region.",
        "2Rooms",
        "are counted once.",
    };
    EXPECT_EQ(texts_of("math_scripts.pdf"), expected);
}

TEST(PdfRecords, ScriptsStayOnTheirLineWithThePunctuationAfterThem) {
    // Subscripts followed by punctuation and hyphens, a word processor's way aside; letters
    // with stacked scripts in brackets, which reach further above their line than its
    // glyph boxes; and round, bar and norm delimiters at the sizes of \bigl and \Bigl,
    // which the extension font hangs from a baseline of their own.
    const std::vector<std::string> expected = {
        "In data set D1, the median of (\u03ba1, \u03ba2) is closest to vq; the \u03f51-",
        "DP mechanism and the l1-sensitivity of Sr give B 2(qi, pj): both",
        "hold.",
        "The task is to find a span w(i)s, w(i)s+1, \u00b7 \u00b7 \u00b7 , w(i)e from one of the",
        "passages pi that can answer the question, as the reader scores",
        "every span.",
        "The density is exp(\u2212|x\u2212\u00b5|/b) and the kernel exp(\u2225z\u2212z\u2032\u22251/\u03b2),",
        "with the loss L(qi, p+i, [p\u2212i,1], {p\u2212i,n}) for each question.",
    };
    EXPECT_EQ(texts_of("formula_scripts.pdf"), expected);
}

TEST(PdfRecords, WordsOfColumnsDrawnOutOfOrderStayApart) {
    // Each row drawn as three runs on one baseline, the third column before the second:
    // no word takes in a word of another column, and no box ends before it starts.
    std::vector<std::string> texts;
    for (const auto& r : records_of("column_runs.pdf")) {
        texts.push_back(r.text.value_or(""));
        EXPECT_GE(*r.pdf()->x1, *r.pdf()->x0) << *r.text;
    }
    const std::vector<std::string> expected = {"Social security", "19", "Compensation",
                                               "Wages and tips",  "20", "Farm income"};
    EXPECT_EQ(texts, expected);
}

TEST(PdfRecords, AGlyphThatStandsForSeveralRightToLeftLettersKeepsTheirOrder) {
    // The lam-alef ligature's glyph, one glyph whose text map gives a whole word, and
    // both on one line, each text given in logical order.
    const std::vector<std::string> expected = {"\u0644\u0627", "\u062d\u064e\u0628\u064a\u0628\u064a",
                                               "\u062d\u064e\u0628\u064a\u0628\u064a \u0644\u0627"};
    std::vector<std::string> texts;
    for (const auto& r : records_of("rtl_glyph_words.pdf")) texts.push_back(r.text.value_or(""));
    EXPECT_EQ(texts, expected);
}

TEST(PdfRecords, WhiteSpaceGivenAsReplacementTextPartsWords) {
    // A tab as the text of a drawn space between words, a tab alone between words set
    // far apart, and two spaces as one span's text.
    const std::vector<std::string> expected = {"Bullet lobules and ducts", "Name", "Value", "two spaces"};
    std::vector<std::string> texts;
    for (const auto& r : records_of("actual_text_spaces.pdf")) texts.push_back(r.text.value_or(""));
    EXPECT_EQ(texts, expected);
}

TEST(PdfRecords, ReplacementTextStandsForGlyphsThatMapToNothing) {
    // A browser prints a Hindi cluster as glyphs whose text map gives U+0000, inside a
    // span whose replacement text gives the cluster's letters.
    const std::vector<std::string> expected = {"\u092c\u091a\u094d\u091a\u094b\u0902 \u0915\u0947", "fun"};
    std::vector<std::string> texts;
    for (const auto& r : records_of("actual_text_unmapped.pdf")) texts.push_back(r.text.value_or(""));
    EXPECT_EQ(texts, expected);
}

TEST(PdfRecords, GlyphsWithoutTextMapReadByTheirNames) {
    // A font without a text map: the encoding's glyph names give each symbol its
    // character, the math fonts' own names ("epsilon1", "rho1") too, and so do the
    // sizes of a math extension font's delimiters and operators ("parenleftbig"); a
    // code that nothing names is the replacement character unless a replacement text
    // covers it.
    const std::vector<std::string> expected = {
        "\u22120.9393 \u03b5-iDP \u22120.5 \U0001D6FC \u22121 \u03f5 \u2217 \u03d5 \u2212\u2212 \u03f1",
        "x \ufffd y", "(x) \u222b \u2211 \u2423", "x \u2212 y"};
    std::vector<std::string> texts;
    for (const auto& r : records_of("glyph_names.pdf")) texts.push_back(r.text.value_or(""));
    EXPECT_EQ(texts, expected);
}

TEST(PdfRecords, GlyphsNothingElseTellsReadByTheEmbeddedFontsOwnMap) {
    // Subsets whose codes neither a text map nor a glyph name tells: the embedded
    // program's own Unicode map gives each glyph its character, a minus left out of the
    // text map, codes numbered from 1 without any text map, a minus glyph the program
    // maps from the hyphen; without such a map the minus stays the replacement character.
    // A composite font's text map that gives the minus U+0000 is read past the same way.
    const std::vector<std::string> expected = {"\u22120.9393 0.25 \u22121.5", "\u22120.9393 0.25", "-0.9393",
                                               "\ufffd0.9393", "\u22120.9393"};
    std::vector<std::string> texts;
    for (const auto& r : records_of("program_text.pdf")) texts.push_back(r.text.value_or(""));
    EXPECT_EQ(texts, expected);
}

TEST(PdfRecords, GlyphsTheTextMapGivesNoTextHaveNone) {
    // A ligature drawn as two glyphs, the second of which the text map gives an empty
    // text: the word reads once, though the hidden glyph's name (a simple font) or its
    // program's Unicode map (a composite font) gives its letter.
    EXPECT_EQ(texts_of("empty_mappings.pdf"), (std::vector<std::string>{"find", "find"}));
}

TEST(PdfRecords, PageWithoutWordsGivesOnePlaceholderParagraph) {
    const auto records = records_of("no_words.pdf");
    ASSERT_EQ(records.size(), 2u);
    for (int page = 0; page < 2; ++page) {
        const auto& r = records[static_cast<std::size_t>(page)];
        EXPECT_EQ(r.type, "paragraph");
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.pageNo, page);
        EXPECT_EQ(r.fontSize, -1.0f);
        EXPECT_EQ(r.pdf()->x0, -1.0f);
        EXPECT_EQ(r.pdf()->pageWidth, 500.0f);
        EXPECT_EQ(r.pdf()->pageHeight, 500.0f);
    }
}

// A glyph whose matrix overflows has no baseline, not even the one its own line is
// measured by: the page's reading went round that line for good.
TEST(PdfRecords, AGlyphWhoseMatrixOverflowsLeavesItsPageReadable) {
    const auto texts = texts_of("overflowing_matrix.pdf");
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Read before the glyph"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Read after the glyph"), texts.end());
}

// A tall bracket built of a math extension font's pieces reads as the one bracket it is.
TEST(PdfRecords, ABracketBuiltOfPiecesReadsOnce) {
    std::string utf8;
    for (const auto& r : records_of("bracket_pieces.pdf")) utf8 += r.text.value_or("") + " ";
    std::u32string text;
    const auto unicode = icu::UnicodeString::fromUTF8(utf8);
    for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1))
        text += static_cast<char32_t>(unicode.char32At(i));
    for (const char32_t bracket : {U'[', U']', U'(', U')', U'{'})
        EXPECT_EQ(std::count(text.begin(), text.end(), bracket), 1) << pdf::to_utf8(std::u32string(1, bracket));
    EXPECT_EQ(std::count_if(text.begin(), text.end(),
                            [](char32_t c) { return (c >= 0x239B && c <= 0x23AD) || (c >= 0xE000 && c <= 0xF8FF); }),
              0)
        << utf8;
}

// A note of printed text (a FreeText annotation) is text the page shows; a link is not.
TEST(PdfRecords, TheTextOfAFreeTextNoteIsReadWithItsPage) {
    const auto records = records_of("free_text.pdf");
    std::vector<std::pair<std::string, int>> texts;
    for (const auto& r : records) texts.emplace_back(r.text.value_or(""), r.pageNo.value_or(-1));
    const std::vector<std::pair<std::string, int>> expected = {{"Text of the first page", 0},
                                                               {"This page is intentionally left blank", 1}};
    EXPECT_EQ(texts, expected);
}

TEST(PdfRecords, BrokenPageRangeKeepsTheOthersInOrder) {
    // Page 7 cannot be read, and with it nothing after it in the page tree:
    // ranges 7-8 and 9-10 are lost, pages 1-6 stay in order.
    const auto records = records_of("broken_page.pdf");
    ASSERT_EQ(records.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(records[static_cast<std::size_t>(i)].text, "Page " + std::to_string(i + 1) + " text");
        EXPECT_EQ(records[static_cast<std::size_t>(i)].pageNo, i);
    }
    const auto bytes = read_bytes(fixture_path("pdf/broken_page.pdf"));
    const auto result = get_paragraphs(bytes, FileUrlParam{"pdf", true, false});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->docType, "pdf");
}

TEST(PdfRecords, APageTreeOfSharedNodesIsRefusedAtOnce) {
    const std::string bomb = test_support::shared_page_tree_pdf();  // claims 8^10 pages
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(bomb.data()), bomb.size());
    const auto parse = pdf::parse_pdf(bytes, "test");
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().message,
              "the page tree lists more pages and page groups than the file has objects (15): refused");
}

// The first page of `pdf` read on its own: the bound it passed, if any, and its text.
struct FirstPage {
    std::string cut_short, text;
    bool unkept = false;  // graphics states saved past the nesting bound were not kept
};
FirstPage first_page_read(const std::string& pdf) {
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
    auto doc = pdf::load_document(bytes);
    if (!doc) return {"the file does not load", ""};
    pdf::FontCache fonts;
    const auto page = pdf::collect_glyphs(**doc, 1, fonts);
    if (!page) return {"the page cannot be read", ""};
    FirstPage read{page->cut_short, "", page->states_unkept};
    for (const auto& g : page->glyphs) read.text += pdf::to_utf8(g.text);
    return read;
}

TEST(PdfRecords, APageThatDrawsWithoutBoundEndsItsTextAndTheDocumentGoesOn) {
    // Each first page draws "early", then more than a page may cost, then "late".
    struct Case {
        std::string name;
        std::string pdf;
        std::string bound;  // what the page passed, as its warning names it
    };
    const Case cases[] = {
        {"two million text operators", test_support::content_bomb_pdf(16u << 20, "(x) Tj\n"), "100000 text operations"},
        {"one string of half a million glyphs",
         test_support::content_bomb_pdf(100, "(" + std::string(500'000, 'x') + ") Tj\n"), "200000 glyphs"},
        {"content past its bound", test_support::content_bomb_pdf(40u << 20, "      \n"),
         "33554432 bytes of inflated content"},
        {"one form of a megabyte drawn 200 times", test_support::form_bomb_pdf(1u << 20, 200),
         "33554432 bytes of inflated content"},
        {"a form of one space drawn a million times", test_support::form_bomb_pdf(1, 1'000'000),
         "33554432 bytes of inflated content"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_page_read(c.pdf).cut_short, c.bound);
        const Bytes bytes(reinterpret_cast<const std::uint8_t*>(c.pdf.data()), c.pdf.size());
        const auto parse = pdf::parse_pdf(bytes, "test");
        ASSERT_TRUE(parse && parse->elements);
        const auto& records = *parse->elements;
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(records.front().text->rfind("early", 0), 0u);
        for (const auto& r : records) EXPECT_EQ(r.text->find("late"), std::string::npos);
        EXPECT_EQ(records.back().text, "Second page text");
        EXPECT_EQ(records.back().pageNo, 1);
    }
}

// The nesting bound counts the page's own saved states; the states its content saves
// past it are not kept, nor restored, and the page reads on.
TEST(PdfRecords, GraphicsStatesNestedPastTheBoundAreNotKeptAndThePageReadsOn) {
    struct Case {
        std::size_t saves, restores;
        bool unkept;  // some states were saved past the bound
    };
    const Case cases[] = {
        {4095, 0, false}, {4096, 0, false}, {4096, 4096, false}, {4097, 0, true}, {5000, 5000, true}, {1'000'000, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.saves) + " saves, " + std::to_string(c.restores) + " restores");
        std::string shared;
        for (std::size_t i = 0; i < c.saves; ++i) shared += "q\n";
        for (std::size_t i = 0; i < c.restores; ++i) shared += "Q\n";
        const std::string pdf = test_support::shared_content_pages_pdf(1, shared);
        const auto page = first_page_read(pdf);
        EXPECT_EQ(page.cut_short, "");
        EXPECT_EQ(page.unkept, c.unkept);
        EXPECT_NE(page.text.find("late"), std::string::npos) << page.text;
    }
    // At the bound, a "q" in a string, a comment or a name saves nothing.
    std::string shared;
    for (int i = 0; i < 4096; ++i) shared += "q\n";
    shared += "BT /F1 12 Tf 72 600 Td (q \\( q) Tj ET\n% q\n/q 1 gs\n";
    for (int i = 0; i < 4096; ++i) shared += "Q\n";
    const auto page = first_page_read(test_support::shared_content_pages_pdf(1, shared));
    EXPECT_FALSE(page.unkept);
    EXPECT_NE(page.text.find("q ( q"), std::string::npos) << page.text;
}

// The warnings the library logs while alive, as the program's handler receives them.
// The handler is set once for the test program (the library keeps each handler it was
// given) and passes records on to the capture alive at the time, if any.
class LibraryWarnings {
public:
    LibraryWarnings() {
        static const bool handled = (set_log_handler(&LibraryWarnings::take, nullptr), true);
        (void)handled;
        std::lock_guard lock(mutex());
        alive() = this;
    }
    ~LibraryWarnings() {
        std::lock_guard lock(mutex());
        alive() = nullptr;
    }
    LibraryWarnings(const LibraryWarnings&) = delete;
    LibraryWarnings& operator=(const LibraryWarnings&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex());
        auto sorted = lines_;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static LibraryWarnings*& alive() {
        static LibraryWarnings* capture = nullptr;
        return capture;
    }
    static void take(void*, int level, const char*, const char* message, graal_isolatethread_t*) {
        std::lock_guard lock(mutex());
        if (alive() && level == 3) alive()->lines_.emplace_back(message);
    }

    std::vector<std::string> lines_;
};

std::vector<std::string> texts_of(const Elements& records) {
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(r.text.value_or(""));
    return texts;
}

// A font file that inflates to a gigabyte is weighed as it streams by and left out once
// past its bound: the text drawn in its font is still read (its encoding tells it), the
// page and the document go on, the document's font budget keeps what it had, and a
// later page that names the font does not weigh it again.
TEST(PdfRecords, AFontFileThatInflatesPastItsBoundIsLeftOutAndThePagesAreRead) {
    const std::string pdf = test_support::font_bomb_pdf(1ull << 30);
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
    auto doc = pdf::load_document(bytes);
    ASSERT_TRUE(doc);
    pdf::FontCache fonts;
    pdf::DocumentBudget budget;
    const auto first = pdf::collect_glyphs(**doc, 1, fonts, budget);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fonts_left_out, std::vector<std::string>{"33554432 bytes of inflated font data"});
    EXPECT_EQ(first->cut_short, "");
    EXPECT_EQ(budget.font_bytes_left, pdf::kMaxDocumentFontBytes);
    const auto second = pdf::collect_glyphs(**doc, 2, fonts, budget);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->fonts_left_out.empty());

    const LibraryWarnings warnings;
    const auto parse = pdf::parse_pdf(bytes, "test");
    ASSERT_TRUE(parse && parse->elements);
    EXPECT_EQ(texts_of(*parse->elements), (std::vector<std::string>{"early", "late", "Second page text"}));
    EXPECT_EQ(warnings.lines(), std::vector<std::string>{"Page 1 passed 33554432 bytes of inflated font data: a font "
                                                         "file is left out, and text in its font may be missing"});
}

// The document's content bound is spent by its pages in page order, whichever range of
// pages reads them: within it every page reads whole (heavy pages side by side too), and
// the page that finds too little left ends there, the pages after it left out, the
// warning saying so once, and read as pages without text, so that the records still
// count every page.
TEST(PdfRecords, PagesSpendTheDocumentsContentBoundInPageOrder) {
    const std::string own_bound = "33554432 bytes of inflated content";
    struct Case {
        std::string name;
        std::string pdf;
        int read_whole, cut_at_own_bound;  // pages, from the first, read so
        std::string last_warning;          // of the page that finds the document's bound spent
    };
    const Case cases[] = {
        {"three pages of 30 MiB side by side, the others light",
         test_support::shared_content_pages_pdf(12, std::string(30u << 20, ' '), "", 3), 12, 0, ""},
        {"sixteen pages of 40 MiB", test_support::shared_content_pages_pdf(16, std::string(40u << 20, ' ')), 0, 8,
         "Page 9 passed the document's 268435456 bytes of inflated content: its text ends there, the rest of the page "
         "is left out, and so are pages 10-16"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes bytes(reinterpret_cast<const std::uint8_t*>(c.pdf.data()), c.pdf.size());
        const LibraryWarnings warnings;
        const auto parse = pdf::parse_pdf(bytes, "test");
        ASSERT_TRUE(parse && parse->elements);
        std::vector<std::string> read, said;
        const int pages = c.last_warning.empty() ? c.read_whole : 16;
        for (int page = 1; page <= pages; ++page) {
            const std::string n = std::to_string(page);
            if (page <= c.read_whole) {
                read.insert(read.end(), {"Page " + n + " early", "Page " + n + " late"});
            } else if (page <= c.cut_at_own_bound) {
                read.push_back("Page " + n + " early");
                said.push_back("Page " + n + " passed " + own_bound +
                               ": its text ends there, the rest of the page is left out");
            } else {
                read.push_back("");
            }
        }
        if (!c.last_warning.empty()) said.push_back(c.last_warning);
        std::sort(said.begin(), said.end());
        EXPECT_EQ(texts_of(*parse->elements), read);
        EXPECT_EQ(warnings.lines(), said);
    }
}

// Eight pages, each in a font of its own that inflates to 20 MiB, two pages to each range
// of pages: the document's 128 MiB of fonts keep the first six, and the last two are
// left out, whichever range reads them; their text is still read by their encoding.
TEST(PdfRecords, FontsOfAllPagesSpendTheDocumentsFontBudget) {
    const std::string pdf = test_support::font_pages_pdf(8, 20u << 20);
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
    const LibraryWarnings warnings;
    const auto parse = pdf::parse_pdf(bytes, "test");
    ASSERT_TRUE(parse && parse->elements);
    std::vector<std::string> read, said;
    for (int page = 1; page <= 8; ++page) read.push_back("Page " + std::to_string(page) + " text");
    for (int page : {7, 8})
        said.push_back("Page " + std::to_string(page) +
                       " passed the document's 134217728 bytes of inflated font data: a font file is left out, and "
                       "text in its font may be missing");
    EXPECT_EQ(texts_of(*parse->elements), read);
    EXPECT_EQ(warnings.lines(), said);
}

// Sixty pages of 190,000 glyphs each: the document's ten million glyphs end the text of
// the 53rd, and the pages after it are left out, the warning saying so once.
TEST(PdfRecords, TheDocumentsGlyphBoundEndsItsText) {
    const std::string line = "BT /F1 12 Tf 72 700 Td (" + std::string(190'000, 'x') + ") Tj ET\n";
    const std::string pdf = test_support::shared_content_pages_pdf(60, line);
    const Bytes bytes(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size());
    const LibraryWarnings warnings;
    const auto parse = pdf::parse_pdf(bytes, "test");
    ASSERT_TRUE(parse && parse->elements);
    std::map<int, std::string> pages;  // each page's first and last text
    for (const auto& r : *parse->elements) {
        const std::string text = r.text.value_or("");
        auto [at, fresh] = pages.try_emplace(r.pageNo.value_or(-1) + 1, text.substr(0, 20));
        if (!fresh) at->second = at->second.substr(0, at->second.find('|')) + "|" + text.substr(0, 20);
    }
    ASSERT_EQ(pages.size(), 60u);
    for (int page = 1; page <= 60; ++page) {
        SCOPED_TRACE(page);
        const std::string n = std::to_string(page);
        const std::string expected = page <= 52   ? "Page " + n + " early|Page " + n + " late"
                                     : page == 53 ? "Page 53 early|xxxxxxxxxxxxxxxxxxxx"
                                                  : "";
        EXPECT_EQ(pages[page], expected);
    }
    EXPECT_EQ(warnings.lines(),
              std::vector<std::string>{"Page 53 passed the document's 10000000 glyphs: its text ends there, the rest "
                                       "of the page is left out, and so are pages 54-60"});
}

TEST(PdfRecords, EachFormsFontKeepsItsOwnRecordAndEveryParseReadsTheSame) {
    // Every page draws a form in Helvetica, then one in Times-Bold; a form's font is
    // freed when the form ends, so the bold font may be given the plain one's memory.
    const auto bytes = read_bytes(fixture_path("pdf/form_fonts.pdf"));
    std::string first;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE(run);
        const auto parse = pdf::parse_pdf(bytes, "test");
        ASSERT_TRUE(parse && parse->elements);
        const auto& records = *parse->elements;
        ASSERT_EQ(records.size(), 16u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const bool bold = i % 2 == 1;
            const std::string page = std::to_string(i / 2 + 1);
            EXPECT_EQ(records[i].text, (bold ? "Bold words " : "Plain words ") + page);
            EXPECT_EQ(records[i].fontName, bold ? "Times-Bold" : "Helvetica");
            EXPECT_EQ(records[i].bold, bold);
        }
        std::string json;
        for (const auto& r : records) json += to_json(r);
        if (run == 0) first = json;
        EXPECT_EQ(json, first);
    }
}

TEST(PdfRecords, PageRangesSplitIntoAtMostFour) {
    const std::vector<std::pair<int, std::vector<int>>> cases = {
        {0, {0}},          {1, {1}},          {2, {2}},          {3, {1, 1, 1}},
        {4, {1, 1, 1, 1}}, {5, {2, 1, 1, 1}}, {7, {2, 2, 2, 1}}, {10, {3, 3, 2, 2}}};
    for (const auto& [pages, sizes] : cases) EXPECT_EQ(pdf::page_ranges(pages), sizes) << pages;
}

Element word(const std::string& text, float x0, float y0, float x1, float y1, std::optional<float> size = {}) {
    Element e;
    e.type = "paragraph";
    e.text = text;
    e.fontSize = size;
    PdfFields p;
    p.x0 = x0, p.y0 = y0, p.x1 = x1, p.y1 = y1, p.pageWidth = 612, p.pageHeight = 792;
    e.details = p;
    return e;
}

TEST(PdfRecords, WordsOfOneLineJoinByGapAndTops) {
    struct Case {
        std::string name;
        Elements words;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"small gap", {word("a", 0, 0, 10, 10), word("b", 14.9f, 0, 20, 10)}, {"a b"}},
        {"gap of 20 with equal tops", {word("a", 0, 0, 10, 10), word("b", 30, 0.5f, 40, 10.5f)}, {"a b"}},
        {"gap of 20, tops apart", {word("a", 0, 0, 10, 10), word("b", 30, 2, 40, 10.5f)}, {"a", "b"}},
        {"gap beyond the limit", {word("a", 0, 0, 10, 10), word("b", 41, 0, 50, 10)}, {"a", "b"}},
        {"other baseline", {word("a", 0, 0, 10, 10), word("b", 11, 0, 20, 11)}, {"a", "b"}},
        // A footnote's mark, raised in a smaller size: with the word it follows, or its
        // own where a word space parts them.
        {"a raised mark right after its word",
         {word("by", 0, 0, 10, 10, 10), word("1", 10.5f, -1.5f, 14, 6.5f, 6), word("the", 16, 0, 30, 10, 10)},
         {"by1 the"}},
        {"a raised mark a word space apart",
         {word("by", 0, 0, 10, 10, 10), word("1", 14, -1.5f, 17, 6.5f, 6)},
         {"by", "1"}},
        {"a mark of the word's own size", {word("by", 0, 0, 10, 10, 10), word("1", 10.5f, -1.5f, 14, 6.5f, 10)},
         {"by", "1"}},
        // A script on its own baseline, longer than a mark: on its base's line, a word of
        // its own.
        {"a raised script set apart from its base",
         {word("q", 0, 0, 5, 10, 10), word("(i)s", 5.4f, -1.5f, 16, 6.5f, 8), word("<", 20, 0, 28, 10, 10)},
         {"q (i)s <"}},
        {"a lowered script set apart from its base",
         {word("f", 0, 0, 5, 10, 10), word("max", 5.4f, 2, 18, 12, 8), word("is", 21, 0, 28, 10, 10)},
         {"f max is"}},
        {"not across another line",
         {word("a", 0, 0, 10, 10), word("x", 0, 20, 5, 30), word("b", 11, 0, 20, 10)},
         {"a", "x", "b"}},
        // A line's words stand on the page left to right.
        {"a right-to-left line reads from its right end",
         {word("לשמאל.", 0, 0, 30, 10), word("מימין", 33, 0, 60, 10), word("השפה", 63, 0, 90, 10)},
         {"השפה מימין לשמאל."}},
        {"Latin words and numbers keep their order inside a right-to-left line",
         {word("שקלים.", 0, 0, 30, 10), word("1500", 33, 0, 50, 10), word("במחיר", 53, 0, 80, 10),
          word("Apple", 83, 0, 100, 10), word("Computer", 103, 0, 130, 10), word("של", 133, 0, 140, 10)},
         {"של Apple Computer במחיר 1500 שקלים."}},
        {"numbers side by side in a right-to-left line",
         {word("עמודים", 0, 0, 30, 10), word("20", 33, 0, 40, 10), word("10", 43, 0, 50, 10),
          word("בין", 53, 0, 70, 10)},
         {"בין 10 20 עמודים"}},
        {"a Hebrew phrase inside a line of a Latin page",
         {word("the", 0, 0, 10, 10), word("words", 13, 0, 30, 10), word("עולם", 33, 0, 50, 10),
          word("שלום", 53, 0, 70, 10), word("mean", 73, 0, 90, 10), word("hello", 0, 20, 20, 30),
          word("world", 23, 20, 40, 30)},
         {"the words שלום עולם mean", "hello world"}},
        {"a Hebrew sentence set left to right ends with its period at the right",
         {word("נחל", 0, 0, 15, 10), word("ליד", 18, 0, 30, 10), word("שוכנת", 33, 0, 50, 10),
          word("הקטנה", 53, 0, 70, 10), word(".העיירה", 73, 0, 100, 10)},
         {"העיירה הקטנה שוכנת ליד נחל."}},
        {"an Arabic line", {word("الحقول.", 0, 0, 30, 10), word("في", 33, 0, 40, 10), word("يعملون", 43, 0, 70, 10)},
         {"يعملون في الحقول."}},
    };
    for (auto c : cases) {
        pdf::join_line_words(c.words, 30);
        std::vector<std::string> texts;
        for (const auto& w : c.words) texts.push_back(*w.text);
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    Elements missing = {word("a", 0, 0, 10, 10), word("b", 11, 0, 20, 10)};
    missing[1].text.reset();
    pdf::join_line_words(missing, 30);
    EXPECT_EQ(missing[0].text, "a null");
    EXPECT_EQ(missing[0].pdf()->x1, 20.0f);
}

TEST(PdfRecords, SidewaysTextTurnsIntoThePageFrame) {
    struct Case {
        float text_rotation;
        int page_rotation;
        std::array<float, 4> box;  // x0 y0 x1 y1 afterwards
    };
    // W 612, H 792; before: x0 10, y0 20, x1 30, y1 40, along the text and down from
    // its top edge of the page.
    const std::vector<Case> cases = {
        {90, 0, {20, 762, 40, 782}},   {0, 270, {20, 762, 40, 782}},   {270, 0, {572, 10, 592, 30}},
        {0, 90, {572, 10, 592, 30}},   {180, 0, {582, 752, 602, 772}}, {0, 180, {582, 752, 602, 772}},
        {90, 90, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        auto e = word("w", 10, 20, 30, 40);
        e.pdf()->rotation = c.text_rotation;
        pdf::correct_rotation(e, c.page_rotation);
        const auto& p = *e.pdf();
        EXPECT_EQ((std::array<float, 4>{*p.x0, *p.y0, *p.x1, *p.y1}), c.box)
            << c.text_rotation << " " << c.page_rotation;
    }
}

TEST(PdfRecords, ABoxRunningALittlePastThePageIsCutToItAndOneFurtherOffIsDropped) {
    struct Case {
        std::array<float, 4> box;
        std::optional<std::array<float, 4>> kept;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {{0, 0, 612, 792}, {{0, 0, 612, 792}}},   {{-0.5f, 0, 10, 10}, {{0, 0, 10, 10}}},
        {{0, -3, 10, 793}, {{0, 0, 10, 792}}},    {{600, 5, 620, 15}, {{600, 5, 612, 15}}},
        {{-20, 0, -1, 10}, std::nullopt},         {{0, 793, 10, 800}, std::nullopt},
        {{613, 0, 640, 10}, std::nullopt},        {{0, -12, 10, -2}, std::nullopt},
        // Past the edge by more than the 12-point em: no glyph on the page draws it.
        {{-13, 0, 100, 10}, std::nullopt},        {{500, 5, 625, 15}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto e = word("w", c.box[0], c.box[1], c.box[2], c.box[3], 12);
        ASSERT_EQ(pdf::fit_to_page(e), c.kept.has_value()) << c.box[0] << " " << c.box[1];
        const auto& p = *e.pdf();
        if (c.kept) EXPECT_EQ((std::array<float, 4>{*p.x0, *p.y0, *p.x1, *p.y1}), *c.kept) << c.box[0];
    }
    auto unmeasured = word("w", nan, 0, 10, 10);
    EXPECT_TRUE(pdf::fit_to_page(unmeasured));
    EXPECT_TRUE(std::isnan(*unmeasured.pdf()->x0));
}

TEST(PdfRecords, LinesStartingPastThePageEdgeAreRead) {
    // Each line's first glyph starts left of the page and the heading's letters reach
    // above it: the lines are read with their boxes on the page, not dropped (a page of
    // such lines read as holding no text).
    const auto records = records_of("edge_lines.pdf");
    std::vector<std::string> texts;
    for (const auto& r : records) {
        texts.push_back(r.text.value_or(""));
        const auto& p = *r.pdf();
        EXPECT_TRUE(*p.x0 >= 0 && *p.y0 >= 0 && *p.x1 <= *p.pageWidth && *p.y1 <= *p.pageHeight) << texts.back();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Heading at the top", "Line 0 starts past the left edge",
                                               "Line 1 starts past the left edge",
                                               "Line 2 starts past the left edge"}));
}

}  // namespace
}  // namespace libfendrel
