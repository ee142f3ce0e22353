#pragma once
// One citation style: how its reference heading is recognised, where its reference
// list starts, and how one in-text citation is resolved to its reference entry.

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "utils/regex.hpp"

namespace paper_citation {

enum class CitationStyle { APA, MLA, Chicago, AMA };

// "APA", "MLA", "Chicago", "AMA".
std::string_view to_string(CitationStyle style);

struct CitationMap {
  std::string citation_text;   // the citation as the style recognised it
  std::string reference_text;  // the reference entry, trimmed
};

class CitationMapper {
 public:
  virtual ~CitationMapper() = default;
  // The style's recognition pattern as text.
  virtual std::string_view get_rec_regex_exp() const = 0;
  // The pattern that marks the start of the reference list.
  virtual tl::expected<const utils::regex::Regex*, std::string> get_references_extract_exp() const = 0;
  // Whether a text looks like an author-year citation list; most styles have none.
  virtual const utils::regex::Regex* author_paper_citation_regex() const { return nullptr; }
  // The reference entry a citation points to; none (logged by the style) when not found.
  virtual std::optional<CitationMap> match_citation(std::string_view citation, std::string_view references) const = 0;
};

}  // namespace paper_citation
