/*
 * Resolves an author-page citation to its line in the reference list. The first of three fixed
 * patterns that matches splits the citation into surnames, a page and an et al. flag. These parts
 * are built into a second regex, compiled anew for each citation, which is searched in the
 * reference text. The fixed patterns are function-local statics, compiled once on first use.
 */
#include "paper_citation/mappers/mla.hpp"

#include "paper_citation/mappers/utils.hpp"
#include "tracing/tracing.hpp"
#include "utils/utf8.hpp"

namespace paper_citation::mappers {
namespace {

using ::utils::regex::Regex;
constexpr std::string_view kTarget = "paper_citation::mappers::mla";

// A surname is one capital followed by lowercase ASCII letters, and only whitespace may stand
// before the page, so "(Smith, 45)" and "(O'Neil 3)" do not match.
const Regex& SINGLE_AUTHOR() {
  static const Regex re = Regex::fixed(R"((?:\((?P<author>[A-Z][a-z]+)\s+(?P<page>\d+)\)))");
  return re;
}
const Regex& TWO_AUTHORS() {
  static const Regex re =
      Regex::fixed(R"((?:\((?P<author_1>[A-Z][a-z]+)\s+and\s+(?P<author_2>[A-Z][a-z]+)\s+(?P<page>\d+)\)))");
  return re;
}
const Regex& THREE_OR_MORE_AUTHORS() {
  static const Regex re = Regex::fixed(R"((?:\((?P<main_author>[A-Z][a-z]+)\s+et\sal\.\s(?P<page>\d+)\)))");
  return re;
}
// The match runs through the last line end in the whitespace after the heading, so blank lines are
// dropped but the first entry keeps its indentation.
const tl::expected<Regex, std::string>& extract_reference() {
  static const tl::expected<Regex, std::string> re = Regex::compile(R"(Works Cited\s*\n)");
  return re;
}

struct CitationInfo {
  std::vector<std::string> authors;
  std::string page;
  bool et_al = false;
  std::string text;  // the whole citation as matched
};

std::optional<std::string> group(const Regex& re, const ::utils::regex::Match& m, std::string_view name,
                                 std::string_view citation) {
  auto index = re.group_index(name);
  auto value = index ? m.group(*index) : std::nullopt;
  if (!value) {
    TRACE_ERROR(kTarget, "Missing {} in citation: {}", name, citation);
    return std::nullopt;
  }
  return std::string(*value);
}

// Each pattern searches the whole text before the next is tried, so in "(Smith and Lee 112) (Brown
// 7)" the result is Brown with page 7.
std::optional<CitationInfo> extract_citation(std::string_view c) {
  CitationInfo info;
  if (auto m = SINGLE_AUTHOR().first(c)) {
    auto author = group(SINGLE_AUTHOR(), *m, "author", c);
    if (!author) return std::nullopt;
    auto page = group(SINGLE_AUTHOR(), *m, "page", c);
    if (!page) return std::nullopt;
    return CitationInfo{{*author}, *page, false, std::string(*m->group(0))};
  }
  if (auto m = TWO_AUTHORS().first(c)) {
    auto first = group(TWO_AUTHORS(), *m, "author_1", c);
    if (!first) return std::nullopt;
    auto second = group(TWO_AUTHORS(), *m, "author_2", c);
    if (!second) return std::nullopt;
    auto page = group(TWO_AUTHORS(), *m, "page", c);
    if (!page) return std::nullopt;
    return CitationInfo{{*first, *second}, *page, false, std::string(*m->group(0))};
  }
  if (auto m = THREE_OR_MORE_AUTHORS().first(c)) {
    auto main = group(THREE_OR_MORE_AUTHORS(), *m, "main_author", c);
    if (!main) return std::nullopt;
    auto page = group(THREE_OR_MORE_AUTHORS(), *m, "page", c);
    if (!page) return std::nullopt;
    return CitationInfo{{*main}, *page, true, std::string(*m->group(0))};
  }
  return std::nullopt;
}

}  // namespace

std::string_view MLAMapper::get_rec_regex_exp() const { return "Works Cited"; }

// The pointer leads to a static regex and stays valid after the call.
tl::expected<const Regex*, std::string> MLAMapper::get_references_extract_exp() const {
  const auto& re = extract_reference();
  if (!re) return tl::make_unexpected(re.error());
  return &*re;
}

std::optional<CitationMap> MLAMapper::match_citation(std::string_view citation, std::string_view references) const {
  auto info = extract_citation(citation);
  if (!info) return std::nullopt;
  const std::string names = utils::make_author_name_regex(info->authors);
  // Names and page go in unescaped, which works because the citation patterns admit only letters
  // and digits there. For "(Smith 45)" the match starts at a line beginning, passes Smith, runs
  // lazily to 45 and then takes the rest of that line.
  const std::string expr = "(?m)" + names + (info->et_al ? R"(.*?et\sal\..*?)" : ".*?") + info->page + R"(.*?(?:\n|$))";
  TRACE_DEBUG(kTarget, "match_expr: {}", expr);
  auto re = Regex::compile(expr);
  // A pattern that fails to compile ends in the same error log as a missing entry.
  auto found = re ? re->first(references) : std::nullopt;  // a limit hit reads as no match
  if (!found) {
    TRACE_ERROR(kTarget, "Can't find reference for citation: {}", info->text);
    return std::nullopt;
  }
  // The match may include leading whitespace and the closing line end, hence the trim.
  return CitationMap{info->text, std::string(::utils::utf8::trim(*found->group(0)))};
}

}  // namespace paper_citation::mappers
