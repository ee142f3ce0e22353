/*
 * Cuts a font name after its first plus sign, returning a view of the caller's characters.
 */
#include "pdf/font_name.hpp"

namespace libfendrel::pdf {

std::string_view without_subset_tag(std::string_view font_name) {
    const auto plus = font_name.find('+');
    return plus == std::string_view::npos ? font_name : font_name.substr(plus + 1);
}

}  // namespace libfendrel::pdf
