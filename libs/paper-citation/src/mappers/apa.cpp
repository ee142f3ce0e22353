/*
 * Resolves an author-year citation by turning it into a search pattern for the reference list.
 * match_citation parses the text into authors, year and page, trying the parenthesised form before
 * the narrative one; reference_expr builds a regex from those fields, and compiled turns it into a
 * matcher or takes it from the cache. A failure at any of these steps ends in an empty result. The
 * cache is the only mutable state and is guarded by its mutex, so one mapper can serve several
 * threads.
 */
#include "paper_citation/mappers/apa.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "paper_citation/mappers/utils.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace paper_citation::mappers {
namespace {

using ::utils::regex::Regex;
constexpr std::string_view kTarget = "paper_citation::mappers::apa";

// Lines of a verbose pattern: leading spaces, then the rest exactly.
std::string verbose(const std::vector<std::pair<int, std::string_view>>& lines) {
  // The line breaks are part of the pattern: under (?x) a # comment runs to the end of its line,
  // so joining without them would swallow what follows.
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += std::string(static_cast<std::size_t>(lines[i].first), ' ');
    out += lines[i].second;
  }
  return out;
}

// Group numbers matter here. Groups 1 to 5 hold a longer author list, 6 and 7 a pair, 8 the name
// before "et al." and 9 a single author; the year list is group 10.
// extract_general_citations_by_regex reads 1 to 9 as authors, so a capturing group added in front
// would shift them.
const std::string& in_paren_text() {
  static const std::string text = verbose({
      {0, "(?x)"},
      {16, R"((?:\(|^)                        # (or start of line), in case '(' is missing)"},
      {20, R"(\s*)"},
      {20, "(?:"},
      {24, "(?:                                                         # Author block"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 1 (optional))"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 2 (optional))"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 3 (optional))"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 4 (optional))"},
      {28, R"((?:&|and)\s+([\w\s]+?),\s*                              # Author 5 (required if any above matched))"},
      {28, "|"},
      {32, R"(([\w\s]+?)\s+(?:&|and)\s+([\w\s]+?),\s*             # 2 authors)"},
      {28, "|"},
      {32, R"((?:(?P<multiple_author>[\w\s]+?))\s?et\s?al\.,\s*   # et al.)"},
      {28, "|"},
      {32, R"(([\w\s]+?),\s*                                      # Single author)"},
      {24, ")"},
      {20, "(?P<ref_paper_list>"},
      {24, R"((?:\d{4}[a-z]?(?:,\s*p\.\s*\d+)?(?:,?\s*)*)+                # Paper year, page no)"},
      {20, ")"},
      {16, ")"},
      {16, R"((?:\)|$|;|\.)                   # Close ), or end, or semicolon, or period)"},
      {16, ""},
  });
  return text;
}

// Keeps the group numbering of in_paren_text, so the same extraction code serves both. The
// difference is that the years stand in their own parentheses and no comma is needed before them:
// "Smith et al. (2019)" puts "Smith" in group 8 and "2019" in the year list.
const std::string& out_of_paren_text() {
  static const std::string text = verbose({
      {0, "(?x)"},
      {12, "(?:"},
      {16, "(?:                                                         # Author block"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 1 (optional))"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 2 (optional))"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 3 (optional))"},
      {28, R"((?:([\w\s]+?),\s*)?                                     # Author 4 (optional))"},
      {28, R"((?:&|and)\s+([\w\s]+?)\s*                              # Author 5 (required if any above matched))"},
      {28, "|"},
      {32, R"(([\w\s]+?)\s+(?:&|and)\s+([\w\s]+?)\s*             # 2 authors)"},
      {28, "|"},
      {32, R"((?:(?P<multiple_author>[\w\s]+?))\s?et\s?al\.\s*   # et al.)"},
      {28, "|"},
      {32, R"(([\w\s]+?)\s*                                      # Single author)"},
      {24, ")"},
      {16, R"(\()"},
      {20, "(?P<ref_paper_list>"},
      {24, R"((?:\d{4}[a-z]?(?:,\s*p\.\s*\d+)?(?:,?\s*)*)+                # Paper year, page no)"},
      {20, ")"},
      {20, R"((?:\)|$))"},
      {12, ")"},
  });
  return text;
}

const Regex& YEAR() {
  // The word boundaries keep four digits inside a longer number from counting as a year; a suffix
  // letter, as in 2020a, is kept.
  static const Regex re = Regex::fixed(R"(\b\d{4}[a-z]?\b)");
  return re;
}
const Regex& PAGE() {
  static const Regex re = Regex::fixed("p{1,2}\\.\\s*([\\d\\-\u2013\u2014]+)");
  return re;
}
const tl::expected<Regex, std::string>& extract_reference() {
  static const tl::expected<Regex, std::string> re = Regex::compile(R"(((References)|(REFERENCES))\s*\n)");
  return re;
}

bool starts_with_year(std::string_view s) {
  // Only the first four characters are tested, so 2020a passes. The size check comes first because
  // the range would otherwise run past the end.
  return s.size() > 3 && std::all_of(s.begin(), s.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const Regex& APAMapper::citation_in_paren() {
  static const Regex re = Regex::fixed(in_paren_text());
  return re;
}
const Regex& APAMapper::citation_out_of_paren() {
  static const Regex re = Regex::fixed(out_of_paren_text());
  return re;
}

std::string_view APAMapper::get_rec_regex_exp() const { return R"(((References)|(REFERENCES))\s+[A-Za-z]+)"; }

tl::expected<const Regex*, std::string> APAMapper::get_references_extract_exp() const {
  const auto& re = extract_reference();
  if (!re) return tl::make_unexpected(re.error());
  return &*re;
}

const Regex* APAMapper::author_paper_citation_regex() const {
  static const Regex re = Regex::fixed(R"(^[\w\s\.,\(\-&]*(;[a-z,\.\d\s\)]*)*$)");
  return &re;
}

std::pair<std::string, std::optional<std::string>> APAMapper::extract_year_and_page_from_text(std::string_view text) {
  while (!text.empty() && (text.front() == '(' || text.front() == ')')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '(' || text.back() == ')')) text.remove_suffix(1);
  text = ::utils::utf8::trim(text);
  std::string year;
  std::optional<std::string> page;
  // Splits at commas: "2020, p. 15" gives year "2020" and page "15". A later part overwrites an
  // earlier one, and without a match the year stays empty.
  for (std::size_t start = 0;;) {
    const auto comma = text.find(',', start);
    auto part = ::utils::utf8::trim(
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (starts_with_year(part)) year = std::string(part);
    if (part.size() >= 2 && part.substr(0, 2) == "p.") {
      while (part.substr(0, 2) == "p.") part.remove_prefix(2);
      part = ::utils::utf8::trim(part);
      if (!part.empty()) page = std::string(part);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return {year, page};
}

std::optional<TextCitation> APAMapper::extract_general_citations_by_regex(const Regex& pattern,
                                                                          std::string_view citation) {
  auto m = pattern.first(citation);
  if (!m) return std::nullopt;
  CitationInfo info;
  std::vector<std::string> met;
  // "(Smith & Jones, 2020, p. 15)" fills groups 6 and 7, giving the authors Smith and Jones.
  // Groups of the alternatives that did not match have no value and are skipped.
  for (std::size_t g = 1; g <= 9; ++g) {
    auto value = m->group(g);
    if (!value) continue;
    const std::string name(::utils::utf8::trim(*value));
    if (name.empty() || std::find(met.begin(), met.end(), name) != met.end()) continue;
    met.push_back(name);
    // The author groups accept digits, so a year can land in one. "(2019, 2020)" captures 2019 as
    // the single author; it is dropped here, and with no author left the citation is refused.
    if (starts_with_year(name) || (name.size() > 1 && name.substr(0, 2) == "p.")) continue;
    info.authors.push_back(name);
  }
  if (info.authors.empty()) return std::nullopt;
  const auto multiple = pattern.group_index("multiple_author");
  info.et_al = multiple && m->group(*multiple);
  const auto list_group = pattern.group_index("ref_paper_list");
  if (auto list = list_group ? m->group(*list_group) : std::nullopt) {
    // Of several years the first is used: "2020, 2021a" is looked up as 2020.
    if (auto year = YEAR().first(*list)) {
      info.year = std::string(*year->group(0));
      if (auto page = PAGE().first(*list)) info.page = std::string(*page->group(1));
    } else {
      // Reached when the list has digits but no separate year, such as "20202021", where the word
      // boundaries of YEAR do not fit.
      std::tie(info.year, info.page) = extract_year_and_page_from_text(*list);
    }
  } else {
    std::tie(info.year, info.page) = extract_year_and_page_from_text(*m->group(0));
  }
  return TextCitation{std::string(*m->group(0)), std::move(info)};
}

std::string APAMapper::reference_expr(const CitationInfo& info) {
  TRACE_DEBUG(kTarget, "Tracing authors in CitationInfo: {}, year: {}, page: {}", info.authors, info.year,
              info.page.value_or("None"));
  // After the authors comes an optional "(", the year and a non-digit, so 2020 does not match the
  // start of 20201 but does match 2020a. With "et al." a comma must follow the names and any text
  // may stand before the year, which leaves room for the unnamed co-authors. The year and page are
  // inserted unescaped and so must hold no regex metacharacters.
  std::string expr = "(?m)" + utils::make_author_name_regex(info.authors) + (info.et_al ? R"(\s?,.*?)" : R"([\(]?)") +
                     info.year + R"(\D.*?)";
  if (info.page) expr += *info.page;
  expr += R"(.*?(?:\n|$))";
  TRACE_DEBUG(kTarget, "reference match_expr: {}", expr);
  return expr;
}

std::shared_ptr<const Regex> APAMapper::compiled(const std::string& expr) const {
  {
    // The lock is released before compiling so that a slow pattern does not hold up other threads.
    // Two threads may then compile the same text; emplace keeps the first result, and the second
    // thread uses its own equal copy.
    std::lock_guard lock(cache_lock_);
    if (auto it = cache_.find(expr); it != cache_.end()) return it->second;
  }
  auto re = Regex::compile(expr);
  // A failure is not cached, so the same text is compiled again next time.
  if (!re) return nullptr;
  auto shared = std::make_shared<const Regex>(std::move(*re));
  std::lock_guard lock(cache_lock_);
  // Everything is dropped at once. Callers still matching with an old pattern hold a shared_ptr,
  // so it stays alive for them.
  if (cache_.size() >= 256) cache_.clear();
  cache_.emplace(expr, shared);
  return shared;
}

std::optional<CitationMap> APAMapper::match_citation(std::string_view citation, std::string_view references) const {
  auto found = extract_general_citations_by_regex(citation_in_paren(), citation);
  if (!found) found = extract_general_citations_by_regex(citation_out_of_paren(), citation);
  if (!found) return std::nullopt;
  TRACE_DEBUG(kTarget, "found citation text: {}", found->text);
  const auto re = compiled(reference_expr(found->info));
  if (!re) {
    TRACE_ERROR(kTarget, "Can't find reference for citation: {}", found->text);
    return std::nullopt;
  }
  // Two levels of result: the outer one reports a matcher error, the inner one is empty when the
  // list has no such entry.
  auto match = re->find(references);
  if (!match) {  // the matcher gave up (a limit)
    TRACE_ERROR(kTarget, "Can't find reference for citation: {}", found->text);
    return std::nullopt;
  }
  if (!*match) {
    TRACE_DEBUG(kTarget, "Failed to extract reference from capture");
    return std::nullopt;
  }
  return CitationMap{found->text, std::string(::utils::utf8::trim(*(*match)->group(0)))};
}

}  // namespace paper_citation::mappers
