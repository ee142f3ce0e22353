/*
 * Classifies fonts by name alone, through exact names, family prefixes or substrings.
 */
#include "lexavo/stages/font_names.hpp"

#include <algorithm>
#include <cctype>

#include "lexavo/stages/patterns.hpp"

namespace lexavo::stages {
namespace {

constexpr std::string_view kFamilies[] = {"cmmi", "cmsy", "cmex", "cmbsy", "msam", "msbm", "eufm", "eurm"};
constexpr std::string_view kPictureFamilies[] = {"dingbats", "wingdings", "webdings"};

}  // namespace

// Cuts through the first plus sign: "ABCDEF+CMMI10" gives "CMMI10", and a name without one comes
// back whole.
std::string without_subset_prefix(std::string_view font_name) {
  const auto plus = font_name.find('+');
  return std::string(plus == std::string_view::npos ? font_name : font_name.substr(plus + 1));
}

bool is_math_font(std::string_view font_name) {
  const std::string name = without_subset_prefix(font_name);
  // The set is asked before lowercasing, so its names match only in their exact case.
  if (patterns::FNT_SET().count(name)) return true;
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.find("math") != std::string::npos) return true;
  // Families must open the name, hence the prefix is cut first: "cmmi10" matches "cmmi".
  return std::any_of(std::begin(kFamilies), std::end(kFamilies),
                     [&](std::string_view family) { return lower.starts_with(family); });
}

bool draws_pictures(std::string_view font_name) {
  std::string lower(font_name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Found anywhere in the name, so a subset prefix does no harm here.
  return std::any_of(std::begin(kPictureFamilies), std::end(kPictureFamilies),
                     [&](std::string_view family) { return lower.find(family) != std::string::npos; });
}

}  // namespace lexavo::stages
