#pragma once
// The author-year style: parenthetical citations such as (Smith & Jones, 2020, p. 15)
// and narrative ones such as Smith et al. (2019); entries begin with the authors and
// carry the year.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "paper_citation/citation_mapper.hpp"

namespace paper_citation::mappers {

struct CitationInfo {
  std::vector<std::string> authors;  // distinct, never empty
  std::string year;                  // as written, suffix letter included; may be empty
  std::optional<std::string> page;
  bool et_al = false;
};

struct TextCitation {
  std::string text;  // the part of the citation the pattern matched
  CitationInfo info;
};

class APAMapper : public CitationMapper {
 public:
  std::string_view get_rec_regex_exp() const override;
  tl::expected<const utils::regex::Regex*, std::string> get_references_extract_exp() const override;
  const utils::regex::Regex* author_paper_citation_regex() const override;
  std::optional<CitationMap> match_citation(std::string_view citation, std::string_view references) const override;

  static const utils::regex::Regex& citation_in_paren();
  static const utils::regex::Regex& citation_out_of_paren();
  static std::optional<TextCitation> extract_general_citations_by_regex(const utils::regex::Regex& pattern,
                                                                        std::string_view citation);
  static std::pair<std::string, std::optional<std::string>> extract_year_and_page_from_text(std::string_view text);
  // The reference pattern of a citation.
  static std::string reference_expr(const CitationInfo& info);

 private:
  // Compiled reference patterns by their text: a paper cites the same works again and
  // again. Shared by the documents parsed at once; emptied when it grows past 256.
  std::shared_ptr<const utils::regex::Regex> compiled(const std::string& expr) const;
  mutable std::mutex cache_lock_;
  mutable std::unordered_map<std::string, std::shared_ptr<const utils::regex::Regex>> cache_;
};

}  // namespace paper_citation::mappers
