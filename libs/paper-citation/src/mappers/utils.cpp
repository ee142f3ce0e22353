#include "paper_citation/mappers/utils.hpp"

#include "tracing/tracing.hpp"

namespace paper_citation::mappers::utils {

std::string make_author_name_regex(const std::vector<std::string>& authors) {
  if (authors.empty()) return {};
  std::string expr;
  // The words before a name: a run that starts with a capital and stays on the name's
  // line, up to the name's first occurrence, taken once. (A repeated group matches the same
  // texts but backtracks without bound; a later occurrence of the name leaves the rest of
  // the pattern no more to match; a run across line ends would take lines of an earlier
  // entry into the reference found.)
  for (std::size_t i = 0; i < authors.size(); ++i) {
    expr += i == 0 ? R"(^\s*(?>(?:[A-Z][\w\-\h]*?)??\b)" : R"((?:and|&)\s*(?>(?:[A-Z][\w\-\h]*?)??\b)";
    expr += authors[i];
    expr += R"(\b).*?)";
  }
  TRACE_DEBUG("paper_citation::mappers::utils", "autor_name_expr: {}", expr);
  return expr;
}

}  // namespace paper_citation::mappers::utils
