#pragma once
// The arXiv query API answers a query it refuses (a malformed id list, a negative start,
// ...) with a feed holding one entry titled "Error" by the author "arXiv api core", whose
// summary is the service's message. Both arXiv readers turn it into an error, never into
// a paper.
#include <string>
#include <string_view>
#include <vector>

#include "utils/utf8.hpp"

namespace search::arxiv {

inline bool is_error_entry(std::string_view title, const std::vector<std::string>& authors) {
  if (utils::utf8::trim(title) != "Error") return false;
  for (const auto& author : authors)
    if (utils::utf8::trim(author) == "arXiv api core") return true;
  return false;
}

// The error text of a refused query.
inline std::string error_text(std::string_view summary) {
  return "arXiv API error: " + std::string(utils::utf8::trim(summary));
}

}  // namespace search::arxiv
