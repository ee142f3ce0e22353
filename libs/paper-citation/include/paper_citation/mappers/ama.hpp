#pragma once
// The numbered style: citations are reference numbers ("3", "1,2,5"); entries of the
// list under "References" start with the number in square brackets.

#include "paper_citation/citation_mapper.hpp"

namespace paper_citation::mappers {

class AMAMapper : public CitationMapper {
 public:
  std::string_view get_rec_regex_exp() const override;
  tl::expected<const utils::regex::Regex*, std::string> get_references_extract_exp() const override;
  // The entry of the citation's first number.
  std::optional<CitationMap> match_citation(std::string_view citation, std::string_view references) const override;
};

}  // namespace paper_citation::mappers
