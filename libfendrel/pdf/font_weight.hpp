#pragma once
// Whether a font's name marks a bold weight.

#include <string_view>

namespace libfendrel::pdf {

// True for the names PDF producers give the bold faces of a family: a style
// part (after the last "-" or ",") such as "Bold", "BoldItalic", "BoldMT",
// "Semibold", "Demi", "Black", "Heavy", or URW's "Medi" (the bold of its
// Times and Palatino, as in "NimbusRomNo9L-Medi"), and TeX's bold extended
// faces ("CMBX12", "SFBX1000"). A subset prefix ("ABCDEF+") is passed over.
// "Medium" is a weight between regular and bold, not bold.
bool name_marks_bold(std::string_view font_name);

}  // namespace libfendrel::pdf
