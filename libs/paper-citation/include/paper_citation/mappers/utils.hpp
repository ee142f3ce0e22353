#pragma once
#include <string>
#include <vector>

namespace paper_citation::mappers::utils {

// A pattern (used behind "(?m)") finding a reference line that names these authors in
// this order; the empty text for no authors.
std::string make_author_name_regex(const std::vector<std::string>& authors);

}  // namespace paper_citation::mappers::utils
