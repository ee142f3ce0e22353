#pragma once
// What a font's name says once the producer's marks are taken off.

#include <string_view>

namespace libfendrel::pdf {

// The name without the tag of a subset ("ABCDEF+Times-Bold" gives "Times-Bold"): all
// before the first "+" goes, as the subsets of one font differ only there.
std::string_view without_subset_tag(std::string_view font_name);

}  // namespace libfendrel::pdf
