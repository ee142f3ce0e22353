// Where the line layout parts the glyphs of one line into words, for glyphs whose
// sizes and baselines differ: subscripts, raised marks and small capitals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/text_stripper.hpp"

namespace libfendrel {
namespace {

struct Drawn {
    char32_t letter;
    float x, baseline, size, advance;  // page points, the baseline measured upwards
};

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
    return g;
}

std::vector<std::string> words_of(const std::vector<Drawn>& line) {
    std::vector<std::vector<pdf::Glyph>> groups(1);
    for (const auto& d : line) groups[0].push_back(glyph(d));
    const auto page = pdf::layout_words(groups, 612, 792);
    std::vector<std::string> texts;
    for (const auto& w : page.words) {
        std::u32string text;
        for (std::uint32_t k = 0; k < w.count; ++k) text += page.glyphs[w.first + k]->text;
        texts.push_back(pdf::to_utf8(text));
    }
    return texts;
}

TEST(PdfWordBreaks, ASubscriptSetApartFromItsLetterIsAWordOfItsOwn) {
    struct Case {
        std::string name;
        std::vector<Drawn> line;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases = {
        {"a lowered script set a little after its letter",
         {{U'q', 72, 700, 12, 6.672f}, {U'v', 79.072f, 698, 8, 4}, {U'o', 83.072f, 698, 8, 4.448f},
          {U'l', 87.52f, 698, 8, 1.776f}},
         {"q", "vol"}},
        {"a word set a little after a lowered script",
         {{U'h', 72, 700, 12, 6.672f}, {U'0', 78.672f, 698, 8, 4.448f}, {U'i', 83.52f, 700, 12, 2.664f},
          {U's', 86.184f, 700, 12, 6}},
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
    };
    for (const auto& c : cases) EXPECT_EQ(words_of(c.line), c.words) << c.name;
}

}  // namespace
}  // namespace libfendrel
