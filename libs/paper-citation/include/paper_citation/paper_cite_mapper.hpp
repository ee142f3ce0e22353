#pragma once
// The citation-style registry of one document: the style recognised from the first
// reference heading of its text, and the reference list cut out behind it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "paper_citation/citation_mapper.hpp"

namespace paper_citation {

class PaperCiteMapper {
 public:
  // Never fails: without a recognised heading the registry resolves nothing.
  static PaperCiteMapper create(std::string_view text);

  const utils::regex::Regex* author_paper_citation_regex() const;
  std::optional<CitationMap> map_citation(std::string_view citation_text) const;

  const std::optional<std::string>& references() const { return references_; }
  std::optional<CitationStyle> style() const { return style_; }

 private:
  std::optional<std::string> references_;
  std::optional<CitationStyle> style_;
  const CitationMapper* mapper_ = nullptr;  // one of the process-wide style mappers
};

}  // namespace paper_citation
