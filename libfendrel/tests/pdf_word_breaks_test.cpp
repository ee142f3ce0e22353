// Where the line layout parts the glyphs of one line into words, for glyphs whose
// sizes and baselines differ: subscripts, raised marks and small capitals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/font_info.hpp"
#include "pdf/text_stripper.hpp"

namespace libfendrel {
namespace {

struct Drawn {
    char32_t letter;
    float x, baseline, size, advance;  // page points, the baseline measured upwards
    const pdf::FontInfo* font = nullptr;
};

pdf::FontInfo named_font(const std::string& name) {
    pdf::FontInfo font;
    font.name = name;
    font.has_name = true;
    return font;
}

// A formula's letters, its scripts in fonts of their own size, and a word processor's text.
const pdf::FontInfo kMathItalic = named_font("CMMI12"), kScriptRoman = named_font("CMR8"),
                    kRoman = named_font("CMR12"), kFootnoteRoman = named_font("CMR7"),
                    kOffice = named_font("BAAAAA+DejaVuSerif"), kOfficeAgain = named_font("CAAAAA+DejaVuSerif");

pdf::Glyph glyph(const Drawn& d) {
    pdf::Glyph g;
    g.text = std::u32string(1, d.letter);
    g.a = g.d = d.size;
    g.e = d.x;
    g.f = d.baseline;
    g.end_x = d.x + d.advance;
    g.page_width = 612;
    g.page_height = 792;
    g.height = 0.7f * d.size;
    g.space_width = 0.25f * d.size;
    g.font_size = d.size;
    g.widths = pdf::Widths(d.advance);
    g.font = d.font;
    return g;
}

std::vector<std::string> words_of(const std::vector<Drawn>& line) {
    std::vector<std::vector<pdf::Glyph>> groups(1);
    for (const auto& d : line) groups[0].push_back(glyph(d));
    const auto page = pdf::layout_words(groups, 612, 792);
    // As a reader reads them: a script set apart from its base shares its base's word
    // record, parted from it by a space.
    std::vector<std::string> texts;
    for (const auto& w : page.words) {
        std::u32string text;
        for (std::uint32_t k = 0; !w.respelled && k < w.count; ++k) text += page.glyphs[w.first + k]->text;
        if (w.respelled) text = w.text;
        for (std::size_t from = 0, to = 0; from <= text.size(); from = to + 1) {
            to = std::min(text.find(U' ', from), text.size());
            texts.push_back(pdf::to_utf8(text.substr(from, to - from)));
        }
    }
    return texts;
}

TEST(PdfWordBreaks, AScriptSetApartFromItsLetterIsAWordOfItsOwn) {
    struct Case {
        std::string name;
        std::vector<Drawn> line;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"a lowered script set a little after its letter",
         {{U'q', 72, 700, 12, 6.672f, &kMathItalic}, {U'v', 79.072f, 698, 8, 4, &kScriptRoman},
          {U'o', 83.072f, 698, 8, 4.448f, &kScriptRoman}, {U'l', 87.52f, 698, 8, 1.776f, &kScriptRoman}},
         {"q", "vol"}},
        {"a word set a little after a lowered script",
         {{U'h', 72, 700, 12, 6.672f, &kMathItalic}, {U'0', 78.672f, 698, 8, 4.448f, &kScriptRoman},
          {U'i', 83.52f, 700, 12, 2.664f, &kRoman}, {U's', 86.184f, 700, 12, 6, &kRoman}},
         {"h0", "is"}},
        {"a raised mark set a little before a word",
         {{U'1', 72, 704, 8, 4.448f}, {U'T', 76.748f, 700, 12, 7.332f}, {U'h', 84.08f, 700, 12, 6.672f}},
         {"1Th"}},
        {"a script that abuts its letter",
         {{U'x', 72, 700, 12, 6}, {U'1', 78, 698, 8, 4.448f}},
         {"x1"}},
        {"small capitals on the word's baseline",
         {{U'R', 72, 700, 12, 8.664f}, {U'E', 80.964f, 700, 9.6f, 6.4f}, {U'S', 87.364f, 700, 9.6f, 6.4f}},
         {"RES"}},
        // Raised scripts as a paper sets them in Computer Modern, after the italic
        // correction of their letter.
        {"a raised script set after its letter's italic correction",
         {{U'q', 387.127f, 241.5f, 10.909f, 4.865f, &kMathItalic}, {U'v', 392.4f, 245.46f, 7.97f, 4.471f, &kScriptRoman},
          {U'o', 396.602f, 245.46f, 7.97f, 4.232f, &kScriptRoman}, {U'l', 400.8f, 245.46f, 7.97f, 2.352f, &kScriptRoman}},
         {"q", "vol"}},
        {"a square set after its letter's italic correction",
         {{U'σ', 108.6f, 128.34f, 11.955f, 6.659f, &kMathItalic}, {U'2', 115.68f, 132.66f, 7.97f, 4.234f, &kScriptRoman}},
         {"σ", "2"}},
        {"r squared as the paper sets it",
         {{U'r', 231.24f, 400, 11.955f, 5.272f, &kMathItalic}, {U'2', 236.882f, 404.92f, 7.97f, 4.234f, &kScriptRoman}},
         {"r", "2"}},
        {"a square after the slight italic correction of r alone",
         {{U'r', 290.25f, 400, 11.955f, 5.276f, &kMathItalic}, {U'2', 295.85f, 404.34f, 7.97f, 4.235f, &kScriptRoman}},
         {"r2"}},
        {"a letter set a little after a raised script that follows its base",
         {{U'd', 243.24f, 414.9f, 11.955f, 6.502f, &kRoman}, {U'2', 249.72f, 419.22f, 7.97f, 4.234f, &kScriptRoman},
          {U'D', 254.4f, 414.9f, 11.955f, 9.72f, &kMathItalic}},
         {"d2", "D"}},
        {"a footnote's mark right after its word, and the comma after it",
         {{U'b', 193.74f, 700, 10.909f, 5.454f, &kRoman}, {U'y', 199.19f, 700, 10.909f, 5.454f, &kRoman},
          {U'1', 204.65f, 703.96f, 7.97f, 3.985f, &kScriptRoman}, {U',', 209.2f, 700, 10.909f, 3.03f, &kRoman}},
         {"by1,"}},
        {"a footnote's mark that opens its footnote, a little before the first word",
         {{U'1', 83.52f, 700, 5.978f, 2.989f, &kFootnoteRoman}, {U'T', 87.01f, 696.2f, 8.966f, 5.475f, &kRoman},
          {U'h', 92.48f, 696.2f, 8.966f, 4.49f, &kRoman}, {U'e', 96.97f, 696.2f, 8.966f, 3.98f, &kRoman}},
         {"1The"}},
        {"a footnote's mark a word processor sets a little apart in the word's font",
         {{U'e', 264.79f, 700, 10, 5.91f, &kOffice}, {U's', 270.69f, 700, 10, 5.13f, &kOffice},
          {U'1', 276.2f, 703.9f, 5.8f, 3.689f, &kOfficeAgain}, {U'.', 279.9f, 700, 10, 3.17f, &kOffice}},
         {"es1."}},
    };
    for (const auto& c : cases) EXPECT_EQ(words_of(c.line), c.words) << c.name;
}

}  // namespace
}  // namespace libfendrel
