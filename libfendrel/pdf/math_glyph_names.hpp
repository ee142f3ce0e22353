#pragma once
// Glyph names of the TeX math fonts that the glyph list does not hold
// ("epsilon1", "minusplus", ...): fonts embedded without a text map name their
// symbols only this way.

namespace libfendrel::pdf {

// The character the name stands for, 0 when it is none of these names.
char32_t math_glyph_text(const char* name);

}  // namespace libfendrel::pdf
