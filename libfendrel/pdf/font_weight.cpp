/*
 * Lowercases the name without its subset tag, then tests from broad to narrow: bold words
 * anywhere, short weights at the start of the style part, TeX prefixes at the start of the family.
 */
#include "pdf/font_weight.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "pdf/font_name.hpp"

namespace libfendrel::pdf {
namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    // Taking unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which
    // is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool contains_any(std::string_view text, const auto& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != text.npos; });
}

}  // namespace

bool name_marks_bold(std::string_view font_name) {
    const std::string name = lower(without_subset_tag(font_name));
    const auto separator = name.find_last_of("-,");
    // Both parts are views into `name`, so it must outlive them. Without a separator, as in
    // "cmbx12", the family is the whole name and the style is empty.
    const std::string_view family = std::string_view(name).substr(0, separator == name.npos ? name.size() : separator);
    const std::string_view style = separator == name.npos ? std::string_view() : std::string_view(name).substr(separator + 1);

    // Anywhere in the name: "Arial,Bold", "ArialBlack", "Helvetica-BoldOblique".
    static constexpr std::array<std::string_view, 3> kBoldWords = {"bold", "black", "heavy"};
    if (contains_any(name, kBoldWords)) return true;
    // Abbreviated weights only as the style part, where they cannot be part of a word.
    if (style.starts_with("demi")) return true;
    if (style.starts_with("medi") && !style.starts_with("medium")) return true;
    return family.starts_with("cmbx") || family.starts_with("sfbx");
}

}  // namespace libfendrel::pdf
