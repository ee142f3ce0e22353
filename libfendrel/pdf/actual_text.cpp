#include "pdf/actual_text.hpp"

#include <iterator>

namespace libfendrel::pdf {

void replace_with_actual_text(std::vector<Glyph>& glyphs, std::size_t first, const std::u32string& text) {
    if (first >= glyphs.size()) return;
    const auto begin = glyphs.begin() + static_cast<std::ptrdiff_t>(first);
    if (text.empty()) {
        glyphs.erase(begin, glyphs.end());
        return;
    }
    Glyph& g = *begin;
    const Glyph& last = glyphs.back();
    g.end_x = last.end_x;
    g.end_y = last.end_y;
    g.text = text;
    g.replacement_text = true;
    // Advances are kept as the collector measures them: along x, from the origin.
    g.widths = Widths::even(g.end_x - g.e, text.size());
    glyphs.erase(std::next(begin), glyphs.end());
}

}  // namespace libfendrel::pdf
