#pragma once
// The characters an embedded TrueType program's own Unicode character map gives its
// glyphs: what tells a glyph's text where neither the font's text map nor a glyph name
// does.

#include <memory>
#include <mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include <GfxFont.h>
#include <XRef.h>
#include <fofi/FoFiTrueType.h>

#include "pdf/document_budget.hpp"

namespace libfendrel::pdf {

using GlyphTexts = std::unordered_map<unsigned, char32_t>;
using GlyphSet = std::unordered_set<unsigned>;

// For each glyph of `wanted` (every glyph when null), the lowest code point in the basic
// plane that the program's Unicode map gives it, a control or private use one only when
// nothing else does. Null when the program has no Unicode map. `program` is the file
// `ttf` was parsed from: only the codes its map's table names are looked up.
std::shared_ptr<const GlyphTexts> unicode_of_glyphs(FoFiTrueType& ttf, std::span<const unsigned char> program,
                                                    const GlyphSet* wanted);

// A composite font's glyph texts, read from its program when a glyph first needs one
// (most glyphs are told by the font's text map), once for the document.
class LazyGlyphTexts {
public:
    // The character of glyph `gid`, 0 for none; the first reading that asks opens the
    // program through its own `font` and `xref`, spending `composite_programs`.
    char32_t of(unsigned gid, GfxFont& font, XRef* xref, ProgramBudget& composite_programs) const;

private:
    mutable std::once_flag read_;
    mutable std::shared_ptr<const GlyphTexts> texts_;
};

}  // namespace libfendrel::pdf
