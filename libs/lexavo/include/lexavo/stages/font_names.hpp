#pragma once
// What the stages read from a font's name.

#include <string>
#include <string_view>

namespace lexavo::stages {

// ‘ABCDEF+Times-Bold’ gives ‘Times-Bold’.
std::string without_subset_prefix(std::string_view font_name);

// Whether the font sets formulas (TeX's math italic, symbol and extension faces and
// their script sizes, the AMS symbol and Euler faces, a font named a math font, or one
// of patterns::FNT_SET()), its subset prefix passed over: a letter in it is a variable
// wherever it stands.
bool is_math_font(std::string_view font_name);

// Whether the font draws pictures with letter codes (a dingbat font's bullets and
// arrows read as "h" or "y").
bool draws_pictures(std::string_view font_name);

}  // namespace lexavo::stages
