#pragma once
// The page layout: glyphs into lines, lines into words, one record per word.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.hpp"
#include "pdf/glyph_collector.hpp"

namespace libfendrel::pdf {

// A word: a run of the page's word glyphs. Its text is the glyphs' texts in
// order unless normalising changed it (right-to-left runs, presentation forms).
struct Word {
    std::uint32_t first = 0, count = 0;  // into PageWords::glyphs
    bool respelled = false;
    std::u32string text;  // only when respelled
};

struct PageWords {
    std::vector<const Glyph*> glyphs;  // the glyphs of all words, word after word
    std::vector<Word> words;
};

// The words of a page in the order the layout produces them, group after
// group (see filter_glyphs). `groups` must outlive the result.
PageWords layout_words(const std::vector<std::vector<Glyph>>& groups, float page_width, float page_height);

// One record per word, or the placeholder record for a page without words.
Elements word_records(const PageWords& words, int page_rotation);

// The font size a word starting with `g` gets: the glyph's em box on the
// page, rounded to whole points (the size operand when the font has no
// descriptor).
float word_font_size(const Glyph& g);

// The record of a page without words.
Element page_placeholder();

std::string to_utf8(std::u32string_view text);

}  // namespace libfendrel::pdf
