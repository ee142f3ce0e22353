#include "paper_citation/mappers/utils.hpp"

#include "tracing/tracing.hpp"

namespace paper_citation::mappers::utils {

std::string make_author_name_regex(const std::vector<std::string>& authors) {
  if (authors.empty()) return {};
  std::string expr;
  for (std::size_t i = 0; i < authors.size(); ++i) {
    if (i == 0) {
      expr += R"(^\s*([A-Z][\w\-\s]*)*\b)";
    } else {
      expr += R"((?:and|&)\s*([A-Z][\w\-\s]*)*\b)";
    }
    expr += authors[i];
    expr += R"(\b.*?)";
  }
  TRACE_DEBUG("paper_citation::mappers::utils", "autor_name_expr: {}", expr);
  return expr;
}

}  // namespace paper_citation::mappers::utils
