#pragma once
// The author-page style: citations such as (Smith 45), (Smith and Lee 112) or
// (Brown et al. 7); entries under "Works Cited" begin with the authors' names.

#include "paper_citation/citation_mapper.hpp"

namespace paper_citation::mappers {

class MLAMapper : public CitationMapper {
 public:
  std::string_view get_rec_regex_exp() const override;
  tl::expected<const utils::regex::Regex*, std::string> get_references_extract_exp() const override;
  std::optional<CitationMap> match_citation(std::string_view citation, std::string_view references) const override;
};

}  // namespace paper_citation::mappers
