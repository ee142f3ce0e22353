#pragma once
// The note-number style: a citation is a number in superscript digits; the entries
// under "Bibliographies" are one per line in number order.

#include "paper_citation/citation_mapper.hpp"

namespace paper_citation::mappers {

class ChicagoMapper : public CitationMapper {
 public:
  std::string_view get_rec_regex_exp() const override;
  tl::expected<const utils::regex::Regex*, std::string> get_references_extract_exp() const override;
  std::optional<CitationMap> match_citation(std::string_view citation, std::string_view references) const override;
};

}  // namespace paper_citation::mappers
