#pragma once
// Per-font measures derived once per font and document: what the glyph reports
// need beyond the glyph itself (height, space width, descent, name).

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <GfxFont.h>
#include <XRef.h>

#include "pdf/program_texts.hpp"

namespace libfendrel::pdf {

struct FontInfo {
    Ref id{};
    std::string name;  // base font name, "" when the font has none
    bool has_name = false;
    bool bold = false;  // the name marks a bold weight
    bool has_descriptor = false;  // a descriptor of its own, or the one of a standard font
    bool vertical = false;
    bool type3 = false;
    bool composite = false;
    float descent = 0;      // glyph units
    float height = 0;       // text space units at size 1
    float space_width = 0;  // text space units at size 1
    // A font that hangs its glyphs from the baseline (a math extension font, whose
    // delimiters are drawn down from a baseline at their top): how far each code's glyph
    // reaches above and below the baseline, text space units at size 1. Empty for a font
    // whose glyphs stand on the baseline, `height` up from it.
    std::vector<std::array<float, 2>> hanging;
    // A standard font measured by its built-in metrics: codes without a glyph
    // advance by the width of the missing-glyph box.
    bool builtin_widths = false;
    // Vertical fonts over a TrueType program measure the sideways advance in
    // the program's own units.
    double advance_scale = 1.0;
    // A composite font over an embedded TrueType program: the text of each glyph
    // as the program's character map gives it, by glyph id; what tells a glyph's
    // text that no text map tells.
    std::shared_ptr<const LazyGlyphTexts> glyph_text;
    std::vector<int> cid_to_gid;  // empty: glyph id = CID
    // A simple font: the character each code's glyph name stands for (the
    // embedded program's own name first, then the encoding's), 0 for none.
    // Text maps often cover only part of a font.
    std::array<char32_t, 256> named_text{};
    // A simple font over an embedded TrueType program: the character the program's own
    // Unicode map gives each code's glyph, 0 for none. What tells a code's text when
    // neither the text map nor a glyph name does.
    std::array<char32_t, 256> program_text{};
    // A composite font over one of the CJK character collections: without a
    // text map, each glyph's text follows from its CID.
    bool cjk_collection = false;
    // Codes the font's text map maps to an empty text, sorted: such a glyph has no
    // text (a ligature's second glyph, a mark drawn twice).
    std::vector<unsigned> no_text;

    bool maps_to_nothing(unsigned code) const { return std::binary_search(no_text.begin(), no_text.end(), code); }
};

// A control character that is not white space: never text of its own. White space
// controls stay, as the line layout splits words at them.
inline bool is_control(char32_t c) {
    return (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\v' && c != U'\f' && c != U'\r') || c == 0x7F;
}

// A composite font's program, when opened, spends `composite_programs`.
std::shared_ptr<const FontInfo> describe_font(GfxFont& font, XRef* xref, ProgramBudget& composite_programs);

}  // namespace libfendrel::pdf
